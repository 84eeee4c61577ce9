// Store operations on context mappings and the usage log: list, upsert and delete mappings;
// insert usage records and sum them per context since a cutoff.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "storage/database.h"
#include "storage/records.h"

namespace dravelin::storage {

// Every mapping, ordered by pattern_type, then pattern (byte-wise). Fails with SQLite's message,
// or when a stored value has an unexpected storage class; no partial list is returned.
// Thread: the holder of the store's lock.
std::expected<std::vector<ContextMapping>, std::string> get_mappings(Connection& conn);

// Inserts the mapping, or, when its (pattern, pattern_type) pair is stored already, replaces
// that row's context, beat, frequency and flag in place. `id` is ignored. Thread: the holder of
// the store's lock.
std::expected<void, std::string> save_mapping(Connection& conn, const ContextMapping& mapping);

// Deletes the mapping with this id; an unknown id is no error. Thread: the holder of the
// store's lock.
std::expected<void, std::string> delete_mapping(Connection& conn, std::int64_t id);

// Inserts a usage record as given (`id` is ignored). Thread: the holder of the store's lock.
std::expected<void, std::string> log_usage(Connection& conn, const UsageLog& log);

// The cutoff for `days` counted back from `now_secs`, saturated at the int64 limits when the
// difference does not fit. Thread: any.
std::int64_t usage_cutoff(std::int64_t now_secs, std::int64_t days);

// Per-context sums of duration_secs over the records stamped strictly after the cutoff (now
// minus days x 86400, now in whole Unix seconds), largest total first. Thread: the holder of
// the store's lock.
std::expected<std::vector<std::pair<std::string, std::int64_t>>, std::string> get_usage_stats(
    Connection& conn, std::int64_t days);

// As above with the current time given, so that the cutoff is reproducible.
std::expected<std::vector<std::pair<std::string, std::int64_t>>, std::string> get_usage_stats(
    Connection& conn, std::int64_t days, std::int64_t now_secs);

}  // namespace dravelin::storage
