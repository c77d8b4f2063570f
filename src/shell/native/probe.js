(function(){
if (window !== window.top) return;
const report = (line) => window.webkit.messageHandlers.folionestProbe.postMessage(String(line));
const internals = window.__FOLIONEST_INTERNALS__;
if (!internals) { report('no-internals'); return; }
const events = ['folionest:new-book','folionest:open-book','folionest:open-previous',
  'folionest:import-book-archive','folionest:export-book-archive','folionest:rebuild-index'];
for (const name of events) internals.listen(name, (e) => report('event ' + e.event + ' ' + JSON.stringify(e.payload)));
const settle = (label, p) => p.then((v) => report(label + ' ok ' + JSON.stringify(v)),
                                    (e) => report(label + ' err ' + JSON.stringify(e)));
report('size ' + window.innerWidth + 'x' + window.innerHeight);
// The start page drawn: its heading laid out inside the view (a 404 page has a heading too).
const started = Date.now();
const drawn = setInterval(() => {
  const headings = Array.from(document.querySelectorAll('h1, h2'));
  const shown = headings.find((h) => h.textContent.trim() === 'Create or import' && h.getBoundingClientRect().width > 0);
  if (shown) report('drawn ' + shown.textContent.trim());
  else if (Date.now() - started > 20000) report('not drawn; headings: ' + headings.map((h) => h.textContent.trim()).join(' | '));
  else return;
  clearInterval(drawn);
}, 100);
if (probeClose) internals.onCloseRequested(() => {
  report('close requested');
  // A page busy for good: its answer stays reachable but never comes.
  if (probeClose === 'hang') return new Promise((ok) => { window.__probeNeverAnswers = ok; });
  return new Promise((ok) => setTimeout(() => { report('flushed'); setTimeout(ok, 50); }, 300));
});
document.addEventListener('keydown', (e) => { if (e.ctrlKey) report('key ctrl+' + e.key.toLowerCase()); });
window.addEventListener('message', (e) => report('frame ' + String(e.data)));
if (probeAsset) {
  const src = 'asset://localhost/' + encodeURIComponent(probeAsset);
  const frame = document.createElement('iframe');
  frame.src = src;
  document.body.appendChild(frame);
  fetch(src).then((r) => r.text()).then((t) => report('fetch ok ' + t.length), (e) => report('fetch err ' + e));
}
Promise.all([
  settle('version', internals.invoke('plugin:app|version', {})),
  settle('command', internals.invoke('default_sample_project_path', {})),
  settle('unknown', internals.invoke('no_such_command_here', {})),
  settle('refused', internals.invoke('plugin:window|close', {})),
  settle('open_path', internals.invoke('plugin:opener|open_path', {path: '/etc/passwd'})),
]).then(() => report('ready ' + document.title));
})();
