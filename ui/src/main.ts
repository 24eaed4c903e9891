// A small page that proves the bridge: a command round trip, an event, local storage and the
// page's own WebSocket to the backend. The launcher's real page replaces it.
import { createIcons, Rocket, Server, Database, Radio, ExternalLink } from "lucide";
import { invoke, listen, shell } from "./bridge";

interface ApiConfig {
  http_base_url: string;
  ws_base_url: string;
}

const USER_KEY = "varrel-launcher-username";
const STARTS_KEY = "pellwick-demo-starts";

function row(icon: string, label: string, id: string): string {
  return `<div class="flex items-center gap-3 rounded-lg bg-slate-900 px-4 py-3">
    <i data-lucide="${icon}" class="h-5 w-5 text-amber-400"></i>
    <span class="w-40 text-slate-400">${label}</span>
    <span id="${id}" class="font-mono text-sm">…</span>
  </div>`;
}

function setText(id: string, text: string, tone: "ok" | "bad" | "plain" = "plain"): void {
  const el = document.getElementById(id);
  if (!el) return;
  el.textContent = text;
  el.classList.toggle("text-emerald-400", tone === "ok");
  el.classList.toggle("text-rose-400", tone === "bad");
}

function render(): void {
  const app = document.getElementById("app")!;
  app.innerHTML = `<main class="mx-auto flex h-full max-w-3xl flex-col justify-center gap-4 p-10">
    <header class="mb-4 flex items-center gap-4">
      <i data-lucide="rocket" class="h-10 w-10 text-amber-400"></i>
      <div>
        <h1 class="text-3xl font-semibold tracking-tight">Pellwick Launcher</h1>
        <p class="text-slate-400">Native bridge check</p>
      </div>
    </header>
    ${row("server", "Launcher version", "version")}
    ${row("radio", "Backend socket", "socket")}
    ${row("radio", "Last message", "socket-message")}
    ${row("database", "Local storage", "storage")}
    <a id="outside-link" href="https://example.com/" class="inline-flex items-center gap-2 self-start text-sm text-sky-400 hover:underline">
      <i data-lucide="external-link" class="h-4 w-4"></i>Open example.com in the browser</a>
  </main>`;
  createIcons({ icons: { Rocket, Server, Database, Radio, ExternalLink } });
  // Links leave through the system browser, never inside the window.
  document.getElementById("outside-link")!.addEventListener("click", (e) => {
    e.preventDefault();
    shell.open((e.currentTarget as HTMLAnchorElement).href).catch((err) => console.error(err));
  });
}

function countStart(): void {
  const starts = Number(localStorage.getItem(STARTS_KEY) ?? "0") + 1;
  localStorage.setItem(STARTS_KEY, String(starts));
  setText("storage", `started ${starts} time${starts === 1 ? "" : "s"} here`);
}

async function showVersion(): Promise<void> {
  try {
    setText("version", await invoke<string>("get_app_version"), "ok");
  } catch (e) {
    setText("version", String(e), "bad");
  }
}

async function connectSocket(): Promise<void> {
  let config: ApiConfig;
  try {
    config = await invoke<ApiConfig>("get_api_config");
  } catch (e) {
    setText("socket", String(e), "bad");
    return;
  }
  const user = localStorage.getItem(USER_KEY) || "demo";
  const url = `${config.ws_base_url}/ws/${encodeURIComponent(user)}`;
  setText("socket", `connecting to ${url}`);
  const socket = new WebSocket(url);
  socket.onopen = () => setText("socket", `connected to ${url}`, "ok");
  socket.onclose = () => setText("socket", `closed (${url})`, "bad");
  socket.onmessage = (m) => {
    try {
      const msg = JSON.parse(String(m.data)) as { type?: unknown };
      setText("socket-message", String(msg.type ?? "?"), "ok");
    } catch {
      setText("socket-message", "unreadable message", "bad");
    }
  };
}

render();
countStart();
void showVersion();
void connectSocket();
void listen<{ status_text?: string }>("download-progress", (e) => console.log("download-progress", e.payload));
