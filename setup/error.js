// The error page: shown in place of the engine's when a top-level load of the main window fails,
// so the user can try the address again or choose another server. Its data (the failed address
// and the engine's text) comes in its own query, which any page can write: it is shown as text
// only, and the one address it navigates to is the failed one, and only when that is http(s).

const texts = {
  de: {
    title: "Die Seite konnte nicht geladen werden",
    address: "Adresse",
    timeout: "Der Server hat nicht rechtzeitig geantwortet.",
    blocked: "Die Browser-Engine hat es abgelehnt, diese Adresse zu laden.",
    tryAgain: "Erneut versuchen",
    chooseServer: "Anderen Server wählen",
  },
  en: {
    title: "The page could not be loaded",
    address: "Address",
    timeout: "The server did not answer in time.",
    blocked: "The browser engine refused to load this address.",
    tryAgain: "Try again",
    chooseServer: "Choose another server",
  },
};

const language = (navigator.language || "").toLowerCase().startsWith("de") ? "de" : "en";
const page_texts = texts[language];

const params = new URLSearchParams(location.search);
const failed_address = params.get("address") ?? "";
// A kind of the page's own has its own text; anything else is the engine's text as it came.
const kind = params.get("kind");
const reason = kind === "timeout" || kind === "blocked" ? page_texts[kind] : (params.get("reason") ?? "");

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

function start() {
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll("[data-text]")) {
    const key = element.dataset.text;
    if (Object.hasOwn(page_texts, key)) {
      element.textContent = page_texts[key];
    }
  }
  document.getElementById("reason").textContent = reason;
  document.getElementById("address").textContent = failed_address;

  const retry = document.getElementById("retry");
  const target = retry_target(failed_address);
  if (target !== null) {
    retry.hidden = false;
    // The error page takes the failed load's place in the history, as a browser's does.
    retry.addEventListener("click", () => location.replace(target));
    retry.focus();
  }
  document.getElementById("choose").addEventListener("click", () => {
    location.href = "index.html";
  });
}

start();
