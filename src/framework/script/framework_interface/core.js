// The framework's global script interface: window.__DESKTOP_SHELL__.
//
// Every call into native code goes through core.invoke(command, args), which
// returns a Promise that resolves with the JSON result or rejects with the
// error text itself (a string).
//
// Argument convention for the framework's plugin commands (the native plugins
// read exactly these names): a command key is
// "plugin:<namespace>|<snake_case_command>"; its arguments are one JSON object
// with camelCase keys. Each namespace's file beside this one says what its
// commands take.
//
// The interface is the body of one function written a namespace a file, which
// the build joins in the order src/framework/script/CMakeLists.txt lists them:
// this file opens the function, global.js closes it.
(function () {
  "use strict";
  if (window.__DESKTOP_SHELL__) return;

  const metadata = window.__DESKTOP_SHELL_METADATA__ || { windowLabel: null, webviewLabel: null };

  // --- bridge to native code --------------------------------------------
  // A call is the text of one bridge message. Where the backend left a
  // sender of its own on the window (it holds what native code checks), the
  // text goes straight to it, and nothing after this script sees the sender.
  // Otherwise calls are events dispatched on this window, taken at once by
  // the bridge's isolated script (a posted message would wait for a task of
  // its own). Answers and events come back through the hooks on
  // __DESKTOP_SHELL_IPC__, which native code calls in this world.
  const sender = window.__DESKTOP_SHELL_POST__;
  delete window.__DESKTOP_SHELL_POST__;
  const post =
    typeof sender === "function"
      ? sender
      : (message) => window.dispatchEvent(new CustomEvent("__desktopShellCall", { detail: message }));
  // Answers name the document that called, so that none reaches the next
  // document of the window, whose call ids start again.
  const documentId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const callHead = '{"doc":"' + documentId + '","id":';

  const pending = new Map();
  let nextCallId = 1;
  let mockHandler = null;
  let mockLabel = null;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function toUint8(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
    return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
  }

  // Bytes travel as base64 text.
  function toBase64(value) {
    const bytes =
      value instanceof ArrayBuffer
        ? new Uint8Array(value)
        : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    let binary = "";
    for (let offset = 0; offset < bytes.length; offset += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(offset, offset + 0x8000));
    }
    return btoa(binary);
  }

  function invoke(cmd, args = {}) {
    if (mockHandler) {
      return new Promise((resolve) => resolve(mockHandler(cmd, args)));
    }
    return new Promise((resolve, reject) => {
      if (typeof cmd !== "string") {
        reject("invalid command name");
        return;
      }
      const id = nextCallId++;
      let message;
      try {
        // Written here whole (the document id needs no escaping).
        if (isBytes(args)) {
          message = callHead + id + ',"cmd":' + JSON.stringify(cmd) + ',"bytes":"' + toBase64(args) + '"}';
        } else {
          const text = JSON.stringify(args);
          message =
            callHead + id + ',"cmd":' + JSON.stringify(cmd) + ',"args":' + (text === undefined ? "{}" : text) + "}";
        }
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      post(message);
    });
  }
