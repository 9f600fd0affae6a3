// The setup page: lets the user point the main window at another QEN server or go back to the
// default one. It talks to the shell only through server_info, set_server and reset_server. While
// the window connects to the chosen server, the page says so and Cancel stops it by loading the
// page afresh (a new navigation takes the pending one's place).

const texts = {
  de: {
    title: "Mit QEN verbinden",
    lead: "Ein anderer QEN als der, mit dem die App kommt: die Adresse, unter der Sie ihn im Browser öffnen.",
    label: "Adresse",
    connect: "Verbinden",
    useDefault: "Standardserver verwenden",
    cancel: "Abbrechen",
    invalid: "Das ist keine gültige Adresse.",
    insecure: "Die Adresse muss mit https:// beginnen.",
    failed: "Die Verbindung ist fehlgeschlagen.",
    connecting: "Verbindung zu {address} wird hergestellt …",
  },
  en: {
    title: "Connect to QEN",
    lead: "Another QEN than the one the app comes with: the address you open it at in your browser.",
    label: "Address",
    connect: "Connect",
    useDefault: "Use the default server",
    cancel: "Cancel",
    invalid: "That is not a valid address.",
    insecure: "The address must start with https://.",
    failed: "Could not connect.",
    connecting: "Connecting to {address} …",
  },
};

const form = document.getElementById("form");
const field = document.getElementById("url");
const error_line = document.getElementById("error");
const connect_button = form.querySelector('button[type="submit"]');
const default_button = document.getElementById("default");
const cancel_button = document.getElementById("cancel");
const connecting_line = document.getElementById("connecting");

const language = (navigator.language || "").toLowerCase().startsWith("de") ? "de" : "en";
const page_texts = texts[language];

const state = {
  has_reply: false,
  origin: null,
  is_default: false,
  default_host: "",
  busy: false,
  connecting: false,
};

// The bridge is injected by the shell; calling through a promise turns a missing bridge or a
// throwing call into a rejection, so every failure takes the same path.
function invoke(command, args) {
  return Promise.resolve().then(() => window.qen.invoke(command, args));
}

// An https origin is what the shell assumes for a bare host, so the scheme can be left out; any
// other scheme (a local plain-http server) has to stay, or connecting again would change it.
function shown_form(origin) {
  try {
    const url = new URL(origin);
    if (url.protocol === "https:") {
      return url.host;
    }
  } catch {
    // Not a URL: show the text as it came.
  }
  return origin;
}

function apply_texts() {
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll("[data-text]")) {
    const key = element.dataset.text;
    if (Object.hasOwn(page_texts, key)) {
      element.textContent = page_texts[key];
    }
  }
}

function update_default_button() {
  default_button.disabled =
    state.busy || !state.has_reply || (state.is_default && field.value.trim() === state.default_host);
}

function set_buttons_disabled(disabled) {
  connect_button.disabled = disabled;
  cancel_button.disabled = disabled;
  default_button.disabled = disabled;
}

function hide_error() {
  error_line.hidden = true;
  error_line.textContent = "";
}

function show_error(reason) {
  const key = typeof reason === "string" && Object.hasOwn(page_texts, reason) ? reason : "failed";
  error_line.textContent = page_texts[key];
  error_line.hidden = false;
}

// The engine's text for a request of the page that it ended without an answer.
const engine_cut_off = "Load failed";

// On success the shell navigates the window away; until the server answers (or the window's answer
// time-out shows the error page) only Cancel works.
function show_connecting(address) {
  state.connecting = true;
  connecting_line.textContent = page_texts.connecting.replace("{address}", address);
  connecting_line.hidden = false;
  cancel_button.disabled = false;
}

// `address`: what the window connects to on success, as the user knows it.
async function run_command(command, args, address) {
  if (state.busy) {
    return;
  }
  hide_error();
  state.busy = true;
  set_buttons_disabled(true);
  try {
    await invoke(command, args);
    show_connecting(address);
  } catch (reason) {
    // The engine cuts off the page's own requests once the window's load of the chosen server has
    // started, and the reply can be among them (its text is then the engine's): the command went
    // through, the window is on its way.
    if (reason === engine_cut_off) {
      show_connecting(address);
      return;
    }
    show_error(reason);
    state.busy = false;
    set_buttons_disabled(false);
    update_default_button();
  }
}

function take_reply(reply) {
  if (reply === null || typeof reply !== "object") {
    return;
  }
  state.has_reply = true;
  state.origin = typeof reply.origin === "string" && reply.origin !== "" ? reply.origin : null;
  state.is_default = reply.isDefault === true;
  // Compared with the field's shown form, so it takes the same form (the same as host and port
  // for the https origin a default server has).
  state.default_host = typeof reply.defaultOrigin === "string" ? shown_form(reply.defaultOrigin) : "";
}

async function start() {
  apply_texts();

  cancel_button.addEventListener("click", () => {
    if (state.connecting) {
      location.replace("index.html");
    } else if (state.origin !== null) {
      location.replace(state.origin);
    } else {
      history.back();
    }
  });

  // Escape leaves the page as Cancel does, as a dialog's Cancel answers to Escape.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey &&
        !cancel_button.disabled) {
      event.preventDefault();
      cancel_button.click();
    }
  });

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    // Sent exactly as typed: the shell's address rules decide what blanks mean.
    run_command("set_server", { url: field.value }, field.value.trim());
  });

  default_button.addEventListener("click", () => {
    if (state.is_default) {
      field.value = state.default_host;
      hide_error();
      update_default_button();
    } else {
      run_command("reset_server", {}, state.default_host);
    }
  });

  field.addEventListener("input", update_default_button);
  // Coming back through the history (a step back from the server it connected to), the engine
  // restores the page from its cache as it was left: busy, every button disabled, its reply of the
  // setting out of date. It starts over as a freshly loaded page would.
  window.addEventListener("pageshow", (event) => {
    if (event.persisted) {
      refresh();
    }
  });
  field.focus();
  await load_setting();
}

async function load_setting() {
  update_default_button();
  try {
    take_reply(await invoke("server_info", {}));
  } catch {
    // A failed call leaves the page as without a reply: empty field, default button disabled.
  }

  // Text the user typed while the reply was on its way is kept.
  if (state.origin !== null && field.value === "") {
    field.value = shown_form(state.origin);
  }
  update_default_button();
}

function refresh() {
  state.busy = false;
  state.connecting = false;
  connecting_line.hidden = true;
  state.has_reply = false;
  hide_error();
  set_buttons_disabled(false);
  field.value = "";
  field.focus();
  load_setting();
}

start();
