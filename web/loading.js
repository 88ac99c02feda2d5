// The module's two files, fetched by the page's head as soon as it is read.

// release.wasm from `url`, compiled as it comes, counting its bytes for `showLoaded` (a share
// from 0 to 1). The share is of the size the server gives, or, when it compresses (its length
// is then of the compressed bytes), of `builtBytes`, the size the build wrote into the page.
export function compileModule(url, builtBytes, showLoaded) {
  return fetch(url).then((response) => {
    if (!response.ok)
      throw new Error(`release.wasm: ${response.status}`);
    const length = Number(response.headers.get('content-length')) || 0;
    const total = response.headers.get('content-encoding') ? builtBytes : length || builtBytes;
    const reader = response.body.getReader();
    let received = 0;
    const counted = new ReadableStream({
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) {
          showLoaded(1);
          controller.close();
          return;
        }
        received += value.byteLength;
        if (total)
          showLoaded(Math.min(0.99, received / total));
        controller.enqueue(value);
      },
    });
    // Given as application/wasm whatever the server said, so it compiles while it comes.
    return WebAssembly.compileStreaming(new Response(counted, { headers: { 'content-type': 'application/wasm' } }));
  });
}

// release.js from `url`, the module's runtime, as text for the worker to run.
export function fetchRuntime(url) {
  return fetch(url).then((response) => {
    if (!response.ok)
      throw new Error(`release.js: ${response.status}`);
    return response.text();
  });
}
