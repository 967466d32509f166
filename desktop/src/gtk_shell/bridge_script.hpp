#pragma once
// The page's side of the shell, injected before any script of the page runs:
//   window.__VELMORA__.invoke(name, args?) -> Promise of the answer; rejects with the error text
//   window.__VELMORA__.listen(event, handler) -> Promise of a release function; the handler
//       gets {event, payload}
//   new window.__VELMORA__.Channel(onmessage) -> passed among the arguments, it is sent as
//       "__CHANNEL__:<id>" and receives the command's messages
#include <string_view>

namespace velmora::gtk_shell {

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__VELMORA__) return;
  const post = (text) => window.webkit.messageHandlers.ipc.postMessage(text);
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  function invoke(cmd, args) {
    const message = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message.bytes = Array.from(view);
    } else {
      message.args = args === undefined ? {} : args;
    }
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((answer) => {
      const reply = JSON.parse(answer);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => handler({ event, payload });
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry(payload); } catch (e) { console.error(e); }
    }
  }

  function channelMessage(id, message) {
    const channel = channels.get(id);
    if (!channel) return false;
    try { channel.onmessage(message); } catch (e) { console.error(e); }
    return true;
  }

  Object.defineProperty(window, "__VELMORA__", {
    value: Object.freeze({ invoke, listen, Channel, __event: deliver, __channel: channelMessage }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

}  // namespace velmora::gtk_shell
