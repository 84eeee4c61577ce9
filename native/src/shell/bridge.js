// The page side of the shell bridge, injected at document start into the top frame.
//
// window.__DRAVELIN__.invoke(cmd, args) posts one call to native code and returns a promise
// that resolves with the JSON reply or rejects with the error text; replies may arrive in any
// order. window.__DRAVELIN__.listen(event, handler) subscribes through "plugin:event|listen"
// and resolves with a function that unsubscribes. Native code delivers events by calling the
// non-enumerable window.__DRAVELIN_EMIT__(event, payload).
//
// The token below is replaced with a per-run secret; calls without it are refused, so a
// framed page of another origin cannot reach native code through the message handler.
(function () {
  "use strict";
  if (window.__DRAVELIN__) return;
  const token = "__DRAVELIN_BRIDGE_TOKEN__";
  const channel = window.webkit && window.webkit.messageHandlers
    ? window.webkit.messageHandlers.dravelin
    : null;

  function post(message) {
    if (!channel) return Promise.reject("The native bridge is not available");
    return channel.postMessage(JSON.stringify(message));
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return Promise.reject("The command name must be a string");
    const message = { token: token, cmd: cmd, args: args === undefined ? {} : args };
    return post(message).then(function (text) {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    }, function (error) {
      throw String(error && error.message !== undefined ? error.message : error);
    });
  }

  const handlers = new Map();  // listener id -> { event, handler }
  // Events that native code sent for a subscription whose reply has not arrived yet: the
  // event can overtake the reply, and must still reach the new handler.
  const pending = new Map();  // event -> { waiting: count, payloads: [] }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("The handler must be a function");
    const slot = pending.get(event) || { waiting: 0, payloads: [] };
    slot.waiting += 1;
    pending.set(event, slot);
    const settle = function () {
      slot.waiting -= 1;
      const held = slot.payloads;
      if (slot.waiting === 0) pending.delete(event);
      return held;
    };
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      handlers.set(id, { event: event, handler: handler });
      for (const payload of settle()) call(handler, payload);
      return function unlisten() {
        if (!handlers.delete(id)) return Promise.resolve();
        return invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
      };
    }, function (error) {
      settle();
      throw error;
    });
  }

  function call(handler, payload) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }

  function deliver(event, payload) {
    const slot = pending.get(event);
    if (slot) slot.payloads.push(payload);
    for (const entry of Array.from(handlers.values())) {
      if (entry.event === event) call(entry.handler, payload);
    }
  }

  Object.defineProperty(window, "__DRAVELIN__", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, "__DRAVELIN_EMIT__", {
    value: deliver, enumerable: false, configurable: false, writable: false,
  });

  function ready() {
    post({ token: token, cmd: "__ready__" }).catch(function () {});
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", ready, { once: true });
  } else {
    ready();
  }
})();
