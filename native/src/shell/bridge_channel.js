// The private half of the shell bridge. It runs in a script world of the shell's own, which no
// page script can enter, and only in the top document of the program's own origin; the native
// message handler is registered in that world alone, so nothing else can post to it.
//
// It takes the calls of the page half (bridge.js), "dravelin-call" events on the document whose
// detail is "<id> <call as JSON>", marks each taken by cancelling the event, and answers it with
// a "dravelin-reply" event whose detail is "<id> <reply as JSON>". Each message tells native code
// which document sent it: the document's origin, and whether it is the top frame.
(function () {
  "use strict";
  const handler = window.webkit.messageHandlers.dravelin;
  const doc = document;
  const topFrame = window === window.top;

  function answer(id, text) {
    doc.dispatchEvent(new CustomEvent("dravelin-reply", { detail: id + " " + text }));
  }

  doc.addEventListener("dravelin-call", function (event) {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    if (space < 1) return;
    event.preventDefault();
    const id = detail.slice(0, space);
    let sent;
    try {
      sent = handler.postMessage([self.origin, topFrame, detail.slice(space + 1)]);
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(function (reply) {
      answer(id, reply);
    }, function (error) {
      const text = String(error && error.message !== undefined ? error.message : error);
      answer(id, JSON.stringify({ ok: false, error: text }));
    });
  });
})();
