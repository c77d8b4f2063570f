// A small stand-in page: shows that the window, the bridge and the menu events work.
const internals = window.__FOLIONEST_INTERNALS__;
const runtime = document.getElementById("runtime");
const lastEvent = document.getElementById("last-event");
const status = document.getElementById("status");

const menuEvents = [
  "folionest:new-book", "folionest:open-book", "folionest:open-previous",
  "folionest:import-book-archive", "folionest:export-book-archive", "folionest:rebuild-index",
];

if (!internals) {
  runtime.textContent = "Browser mode: the desktop back end is not here.";
} else {
  runtime.textContent = "Native mode.";
  internals.invoke("plugin:app|version", {})
    .then((v) => { document.getElementById("version").textContent = "Version " + v; })
    .catch((e) => { status.textContent = String(e); });
  for (const name of menuEvents) {
    internals.listen(name, (event) => {
      lastEvent.textContent = event.event + " " + JSON.stringify(event.payload);
    });
  }
  internals.listen("deep-link://new-url", (event) => {
    status.textContent = "Opened " + event.payload.join(", ");
  });
}
