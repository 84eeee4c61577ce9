// POSIX backend of the big-stack thread: a pthread with its stack size set before it starts.
#include <pthread.h>

#include <cstring>

#include "app/stack_thread.h"

namespace dravelin::app {

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (started != 0) return std::unexpected(std::string(std::strerror(started)));
  // The name is only a debugging aid; a name the system refuses changes nothing.
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace dravelin::app
