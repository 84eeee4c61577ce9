// The page side of the shell bridge, injected at document start into the top document of the
// program's own origin.
//
// window.__DRAVELIN__.invoke(cmd, args) sends one call to native code and returns a promise
// that resolves with the JSON reply or rejects with the error text; replies may arrive in any
// order. window.__DRAVELIN__.listen(event, handler) subscribes through "plugin:event|listen"
// and resolves with a function that unsubscribes. Native code delivers events by calling the
// non-enumerable window.__DRAVELIN_EMIT__(event, payload). While the page makes no call of its
// own, this half tells native code every few seconds that the page is alive ("__alive__").
//
// Calls do not go to native code from here: the channel script, which lives in a script world
// of its own, takes each one as a "dravelin-call" event on the document and answers with a
// "dravelin-reply" event. This half holds no secret. It still keeps its own references to
// every built-in it uses, taken before any page script runs, so that a page which replaces
// them cannot change what is sent or what comes back.
(function () {
  "use strict";
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const arrayFrom = Array.from;
  const StringCtor = String;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const CustomEventCtor = CustomEvent;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  const addEventListener = EventTarget.prototype.addEventListener;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const readyStateOf = Object.getOwnPropertyDescriptor(Document.prototype, "readyState").get;
  const setIntervalFn = setInterval;
  const dateNow = Date.now;
  const consoleError = console.error;
  const log = console;
  const doc = document;

  const calls = new MapCtor();  // call id -> { resolve, reject }
  let nextCall = 1;
  let lastCall = dateNow();

  function describe(error) {
    return StringCtor(error && error.message !== undefined ? error.message : error);
  }

  function rejected(reason) {
    return new PromiseCtor(function (resolve, reject) { reject(reason); });
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return rejected("The command name must be a string");
    let text;
    try {
      text = stringify({ cmd: cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return rejected(describe(error));
    }
    if (typeof text !== "string") return rejected("The arguments cannot be sent");
    const id = nextCall++;
    lastCall = dateNow();
    return new PromiseCtor(function (resolve, reject) {
      apply(mapSet, calls, [id, { resolve: resolve, reject: reject }]);
      const call = new CustomEventCtor("dravelin-call",
        { detail: StringCtor(id) + " " + text, cancelable: true });
      // The channel cancels the event when it has taken the call.
      if (apply(dispatchEvent, doc, [call])) {
        apply(mapDelete, calls, [id]);
        reject("The native bridge is not available");
      }
    });
  }

  apply(addEventListener, doc, ["dravelin-reply", function (event) {
    const detail = apply(detailOf, event, []);
    if (typeof detail !== "string") return;
    const space = apply(indexOf, detail, [" "]);
    const id = +apply(slice, detail, [0, space]);
    const call = apply(mapGet, calls, [id]);
    if (space < 1 || call === undefined) return;
    apply(mapDelete, calls, [id]);
    let reply;
    try {
      reply = parse(apply(slice, detail, [space + 1]));
    } catch (error) {
      call.reject(describe(error));
      return;
    }
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  }]);

  const handlers = new MapCtor();  // listener id -> { event, handler }
  // Events that native code sent for a subscription whose reply has not arrived yet: the
  // event can overtake the reply, and must still reach the new handler.
  const pending = new MapCtor();  // event -> { waiting: count, payloads: [] }

  function listen(event, handler) {
    if (typeof handler !== "function") return rejected("The handler must be a function");
    const slot = apply(mapGet, pending, [event]) || { waiting: 0, payloads: [] };
    slot.waiting += 1;
    apply(mapSet, pending, [event, slot]);
    const settle = function () {
      slot.waiting -= 1;
      const held = slot.payloads;
      if (slot.waiting === 0) apply(mapDelete, pending, [event]);
      return held;
    };
    return apply(then, invoke("plugin:event|listen", { event: event }), [function (id) {
      apply(mapSet, handlers, [id, { event: event, handler: handler }]);
      const held = arrayFrom(settle());
      for (let i = 0; i < held.length; ++i) call(handler, held[i]);
      return function unlisten() {
        if (!apply(mapDelete, handlers, [id])) return new PromiseCtor(function (resolve) { resolve(); });
        return apply(then, invoke("plugin:event|unlisten", { event: event, eventId: id }),
          [undefined, function () {}]);
      };
    }, function (error) {
      settle();
      throw error;
    }]);
  }

  function call(handler, payload) {
    try {
      handler(payload);
    } catch (error) {
      apply(consoleError, log, [error]);
    }
  }

  function deliver(event, payload) {
    const slot = apply(mapGet, pending, [event]);
    if (slot) slot.payloads[slot.payloads.length] = payload;
    const matching = [];
    apply(mapForEach, handlers, [function (entry) {
      if (entry.event === event) matching[matching.length] = entry.handler;
    }]);
    for (let i = 0; i < matching.length; ++i) call(matching[i], payload);
  }

  defineProperty(window, "__DRAVELIN__", {
    value: freeze({ invoke: invoke, listen: listen }),
    enumerable: false, configurable: false, writable: false,
  });
  defineProperty(window, "__DRAVELIN_EMIT__", {
    value: deliver, enumerable: false, configurable: false, writable: false,
  });

  function ready() {
    apply(then, invoke("__ready__"), [undefined, function () {}]);
  }
  if (apply(readyStateOf, doc, []) === "loading") {
    apply(addEventListener, doc, ["DOMContentLoaded", ready, { once: true }]);
  } else {
    ready();
  }

  // Native code reloads a page that stops calling in: a hung page, or one whose web process
  // was stopped. The main view polls every few seconds; the agreement, the tour and the other
  // views make no call for long stretches, so the page says that it is alive whenever no call
  // went out for a while. Nothing is sent while the page calls in anyway.
  const KEEP_ALIVE_MS = 5000;
  apply(setIntervalFn, window, [function () {
    if (dateNow() - lastCall < KEEP_ALIVE_MS - 500) return;
    apply(then, invoke("__alive__"), [undefined, function () {}]);
  }, KEEP_ALIVE_MS]);
})();
