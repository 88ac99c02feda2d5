// The page's service worker: after one visit the site's files come from a cache, so the page
// installs on a phone and plays offline. The build writes the hash of the site's files into the
// cache's name, so a new build is a new worker with a cache of its own: it asks the server for
// each file again (a revalidation: what the visit has just downloaded costs a "not modified"
// where the server dates its files), takes over at once and drops the old cache.
const cacheName = 'release-@SITE_HASH@';
const files = ['./', 'index.html', 'release.js', 'release.wasm', 'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName)
    .then((cache) => cache.addAll(files.map((file) => new Request(file, { cache: 'no-cache' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('release-') && name !== cacheName)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The site's own files from the cache, whatever the address options (?at=, ?embed=); anything
// else from the network.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin)
    return;
  event.respondWith(caches.open(cacheName)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((cached) => cached || fetch(request)));
});
