// The error page: shown in place of the engine's when a top-level load of the main window fails,
// so the user can try the address again or choose another server. Its data (the failed address
// and why) is the program's record of that view's failure, asked for by the secret in the page's
// fragment; the page's address itself carries no words. Opened any other way (by hand, or by a
// page that sends the view here) there is no record, and the page shows no failure, only the way
// to the setup page. The record is shown as text only, and the one address the page navigates to
// is the failed one, and only when that is http(s). With a failure, it also lists the document
// copies kept on this computer, which open without the server. Another site's failure is not the server's: the
// page says so and offers the way back instead of another server (unless there is no way back).

const texts = {
  de: {
    title: "Die Seite konnte nicht geladen werden",
    address: "Adresse",
    timeout: "Der Server hat nicht rechtzeitig geantwortet.",
    blocked: "Die Browser-Engine hat es abgelehnt, diese Adresse zu laden.",
    name: "Ein Server dieses Namens wurde nicht gefunden. Prüfen Sie die Adresse und Ihre Internetverbindung.",
    refused: "Der Server hat die Verbindung abgelehnt. Vielleicht läuft er gerade nicht.",
    tls: "Eine sichere Verbindung zum Server war nicht möglich.",
    detail: "Meldung der Browser-Engine",
    keptTitle: "Aufbewahrte Dokumente",
    keptLead: "Kopien von Dokumenten, die Sie geöffnet haben. Sie öffnen sich auch ohne Server.",
    keptAt: "aufbewahrt am {when}",
    openFailed: "Das Dokument konnte nicht geöffnet werden: {reason}",
    tryAgain: "Erneut versuchen",
    chooseServer: "Anderen Server wählen",
    elsewhere: "Diese Adresse gehört nicht zu Ihrem QEN-Server, sondern zu einer anderen Website.",
    back: "Zurück",
    none: "Es ist kein Ladefehler aufgetreten.",
  },
  en: {
    title: "The page could not be loaded",
    address: "Address",
    timeout: "The server did not answer in time.",
    blocked: "The browser engine refused to load this address.",
    name: "No server by this name was found. Check the address and your internet connection.",
    refused: "The server refused the connection. It may not be running at the moment.",
    tls: "A secure connection to the server was not possible.",
    detail: "The browser engine's message",
    keptTitle: "Kept documents",
    keptLead: "Copies of documents you opened. They open without the server, too.",
    keptAt: "kept on {when}",
    openFailed: "The document could not be opened: {reason}",
    tryAgain: "Try again",
    chooseServer: "Choose another server",
    elsewhere: "This address is not on your QEN server but on another site.",
    back: "Back",
    none: "No loading error occurred.",
  },
};

const language = (navigator.language || "").toLowerCase().startsWith("de") ? "de" : "en";
const page_texts = texts[language];

// The record, or null when the program has none for this page.
async function recorded_failure() {
  const secret = location.hash.slice(1);
  if (secret === "") {
    return null;
  }
  try {
    const response = await fetch("failure.json?" + encodeURIComponent(secret), {cache: "no-store"});
    if (!response.ok) {
      return null;
    }
    const record = await response.json();
    if (record === null || typeof record !== "object" || typeof record.address !== "string") {
      return null;
    }
    return record;
  } catch {
    return null;
  }
}

// The kinds with a text of the page's own; any other failure is told in the engine's text.
const own_kinds = ["timeout", "blocked", "name", "refused", "tls"];

// What the page says why, and the engine's text below it as detail when the page has its own.
function reason_of(record) {
  const engine = typeof record.reason === "string" ? record.reason : "";
  if (own_kinds.includes(record.kind)) {
    return {reason: page_texts[record.kind], detail: engine};
  }
  return {reason: engine, detail: ""};
}

// The bridge is injected by the program; a missing one or a throwing call becomes a rejection.
function invoke(command, args) {
  return Promise.resolve().then(() => window.qen.invoke(command, args));
}

// The read-only copies of documents kept on this computer, newest first, each opened with the
// default application by its id, version and name; the program opens only exactly such a copy.
async function show_kept_documents() {
  let copies;
  try {
    copies = await invoke("kept_documents", {});
  } catch {
    return;
  }
  if (!Array.isArray(copies) || copies.length === 0) {
    return;
  }
  const when = new Intl.DateTimeFormat(language, {dateStyle: "medium", timeStyle: "short"});
  const list = document.getElementById("kept-list");
  const error_line = document.getElementById("kept-error");
  for (const copy of copies) {
    if (copy === null || typeof copy !== "object" || typeof copy.id !== "string" ||
        typeof copy.version !== "string" || typeof copy.name !== "string" || typeof copy.kept !== "number") {
      continue;
    }
    const item = document.createElement("li");
    const open = document.createElement("button");
    open.type = "button";
    open.className = "secondary";
    open.textContent = copy.name;
    open.addEventListener("click", async () => {
      error_line.hidden = true;
      try {
        await invoke("open_kept_document", {id: copy.id, version: copy.version, name: copy.name});
      } catch (reason) {
        error_line.textContent = page_texts.openFailed.replace("{reason}", String(reason));
        error_line.hidden = false;
      }
    });
    const kept = document.createElement("span");
    kept.className = "kept-when";
    kept.textContent = page_texts.keptAt.replace("{when}", when.format(new Date(copy.kept)));
    item.append(open, kept);
    list.append(item);
  }
  document.getElementById("kept").hidden = list.childElementCount === 0;
}

// Only the exact failed address, and only as a web address: anything else (javascript:, a
// built-in page, a file) never becomes a target.
function retry_target(address) {
  try {
    const url = new URL(address);
    if (url.protocol === "http:" || url.protocol === "https:") {
      return url.href;
    }
  } catch {
    // Not an address.
  }
  return null;
}

async function start() {
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll("[data-text]")) {
    const key = element.dataset.text;
    if (Object.hasOwn(page_texts, key)) {
      element.textContent = page_texts[key];
    }
  }
  document.getElementById("choose").addEventListener("click", () => {
    location.href = "index.html";
  });

  const record = await recorded_failure();
  if (record === null) {
    document.getElementById("none").hidden = false;
    document.getElementById("choose").focus();
    return;
  }
  const {reason, detail} = reason_of(record);
  document.getElementById("reason").textContent = reason;
  if (detail !== "") {
    document.getElementById("detail").textContent = detail;
    document.getElementById("details").hidden = false;
  }
  document.getElementById("address").textContent = record.address;
  document.getElementById("failure").hidden = false;
  show_kept_documents();
  // The error page is one history entry above the page the failed load left.
  if (record.own === false && history.length > 1) {
    document.getElementById("elsewhere").hidden = false;
    document.getElementById("choose").hidden = true;
    const back = document.getElementById("back");
    back.hidden = false;
    back.addEventListener("click", () => history.back());
  }

  const retry = document.getElementById("retry");
  const target = retry_target(record.address);
  if (target !== null) {
    retry.hidden = false;
    // The error page takes the failed load's place in the history, as a browser's does.
    retry.addEventListener("click", () => location.replace(target));
    retry.focus();
  }
}

start();
