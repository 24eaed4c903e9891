// Builds the page into two files: index.html (styles and fonts inlined) and
// assets/index-CdAaazFF.js (the script bundle). Usage: node build.mjs [outdir] (default dist).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, mkdtempSync, rmSync, renameSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, "dist"));
const require = createRequire(import.meta.url);
const SCRIPT = "assets/index-CdAaazFF.js";

// Build settings of the page, from the environment (CMake passes its cache values).
const inviteUrl = process.env.PW_DISCORD_INVITE_URL || "https://discord.gg/pellwick";
if (!isHttpsUrl(inviteUrl)) {
  console.error(`PW_DISCORD_INVITE_URL must be an https address, not ${JSON.stringify(inviteUrl)}`);
  process.exit(1);
}

function isHttpsUrl(text) {
  try {
    return new URL(text).protocol === "https:";
  } catch {
    return false;
  }
}

const tmp = mkdtempSync(path.join(tmpdir(), "pellwick-ui-"));
try {
  // Tailwind: only the classes used under src/.
  const css = path.join(tmp, "styles.css");
  execFileSync(process.execPath, [path.join(here, "node_modules/@tailwindcss/cli/dist/index.mjs"), "-i", path.join(here, "src/styles.css"), "-o", css, "--minify"], {
    cwd: here,
    stdio: ["ignore", "ignore", "inherit"],
  });
  // Fonts become data URLs, so the page never asks anyone for them.
  const styles = readFileSync(css, "utf8").replace(/url\((["']?)(@fontsource\/[^"')]+)\1\)/g, (_m, _q, file) => {
    const data = readFileSync(require.resolve(file)).toString("base64");
    return `url(data:font/woff2;base64,${data})`;
  });
  if (/url\((["']?)(https?:)?\/\//.test(styles)) throw new Error("the styles refer to an outside address");

  const html = readFileSync(path.join(here, "src/index.html"), "utf8").replace("/*STYLES*/", () => styles);

  const result = await esbuild.build({
    entryPoints: [path.join(here, "src/main.ts")],
    bundle: true,
    format: "esm",
    target: "es2022",
    minify: true,
    legalComments: "none",
    define: { __DISCORD_INVITE_URL__: JSON.stringify(inviteUrl) },
    write: false,
  });

  const staging = `${out}.tmp`;
  rmSync(staging, { recursive: true, force: true });
  mkdirSync(path.join(staging, "assets"), { recursive: true });
  writeFileSync(path.join(staging, "index.html"), html);
  writeFileSync(path.join(staging, SCRIPT), result.outputFiles[0].contents);
  rmSync(out, { recursive: true, force: true });
  renameSync(staging, out);
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
