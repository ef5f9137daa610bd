// Qt WebEngine 6.4 cannot let fetch() load a custom scheme (only
// XMLHttpRequest), so requests to the page's own origin are carried out
// with XMLHttpRequest and answered as a Response; every other request goes
// to the browser's own fetch unchanged.
(function () {
  "use strict";
  const ownOrigin = "app://localhost";
  const browserFetch = window.fetch;
  if (typeof browserFetch !== "function" || location.origin !== ownOrigin) return;

  function aborted() {
    return new DOMException("The user aborted a request.", "AbortError");
  }

  function responseHeaders(xhr) {
    const headers = new Headers();
    for (const line of xhr.getAllResponseHeaders().split(/\r?\n/)) {
      const colon = line.indexOf(":");
      if (colon > 0) headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
    }
    return headers;
  }

  async function fetchOwn(request) {
    const body = request.method === "GET" || request.method === "HEAD" ? null : await request.arrayBuffer();
    return new Promise((resolve, reject) => {
      const signal = request.signal;
      if (signal && signal.aborted) {
        reject(aborted());
        return;
      }
      const xhr = new XMLHttpRequest();
      xhr.open(request.method, request.url, true);
      xhr.responseType = "arraybuffer";
      request.headers.forEach((value, name) => {
        try {
          xhr.setRequestHeader(name, value);
        } catch (error) {
          // a header the browser sets itself
        }
      });
      if (signal) signal.addEventListener("abort", () => xhr.abort(), { once: true });
      xhr.onload = () => {
        const status = xhr.status || 200;
        const empty = request.method === "HEAD" || status === 204 || status === 304;
        const response = new Response(empty ? null : xhr.response, {
          status,
          statusText: xhr.statusText,
          headers: responseHeaders(xhr),
        });
        Object.defineProperty(response, "url", { value: xhr.responseURL || request.url });
        resolve(response);
      };
      xhr.onerror = () => reject(new TypeError("Failed to fetch"));
      xhr.ontimeout = () => reject(new TypeError("Failed to fetch"));
      xhr.onabort = () => reject(aborted());
      xhr.send(body);
    });
  }

  const fetch = function fetch(input, init) {
    let request;
    try {
      request = new Request(input, init);
    } catch (error) {
      return browserFetch.call(this, input, init);
    }
    if (new URL(request.url).origin !== ownOrigin) return browserFetch.call(this, input, init);
    return fetchOwn(request);
  };
  Object.defineProperty(window, "fetch", { value: fetch, writable: true, configurable: true, enumerable: true });
})();
