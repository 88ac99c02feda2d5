// The module's download, started by the page's head as soon as it is read, and what the page says
// when the machine's worker fails.

// release.wasm from `url`, its bytes counted as they come for `counted(received, total)`: total
// is the length the server gives, or 0 when it compresses (its length is then of the compressed
// bytes) or gives none; the page then uses the size the build wrote into it.
export function fetchModule(url, counted) {
  return fetch(url).then(async (response) => {
    if (!response.ok)
      throw new Error(`release.wasm: ${response.status}`);
    const length = response.headers.get('content-encoding') ? 0 : Number(response.headers.get('content-length')) || 0;
    const reader = response.body.getReader();
    const chunks = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done)
        break;
      chunks.push(value);
      received += value.byteLength;
      counted(received, length);
    }
    const bytes = new Uint8Array(received);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.byteLength;
    }
    return bytes;
  });
}

// The share of the module that has come, from 0 to 1 (kept below 1 until it is compiled).
export function loadedShare(received, length, builtBytes) {
  const total = length || builtBytes;
  return total ? Math.min(0.99, received / total) : 0;
}

// What the page says when the worker fails: a script that never came gives a bare error event,
// an uncaught error in it an ErrorEvent.
export function workerFailure(event) {
  return typeof ErrorEvent === 'function' && event instanceof ErrorEvent
    ? 'The program stopped unexpectedly: please reload the page.'
    : 'The program could not be downloaded (release.js): please reload the page.';
}
