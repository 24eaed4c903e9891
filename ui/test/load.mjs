// Loads one of the page's TypeScript modules (bundled with its imports) for a Node test.
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

export const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src");

export async function load(file) {
  const out = await esbuild.build({ entryPoints: [path.join(SRC, file)], bundle: true, format: "esm", write: false, platform: "neutral" });
  return import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString("base64")}`);
}
