// The page's shape, read from its imports: views never import a flow or another view, flows
// never import a view (or the render, which draws the views), rules import nothing but rules,
// and no module reaches itself through its imports.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src");

/** The page modules a source imports (type imports and re-exports too), as paths below src; a
 *  folder's import is its index.ts when `exists` knows that one. */
export function importsOf(file, code, exists = () => false) {
  const found = new Set();
  const from = /(?:^|\n)\s*(?:import|export)\s[^;]*?\sfrom\s*["']([^"']+)["']|(?:^|\n)\s*import\s*["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/g;
  for (const m of code.matchAll(from)) {
    const spec = m[1] ?? m[2] ?? m[3];
    if (!spec.startsWith(".")) continue;
    let target = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec));
    if (!/\.[a-z]+$/.test(target)) target = exists(`${target}/index.ts`) ? `${target}/index.ts` : `${target}.ts`;
    found.add(target);
  }
  return [...found];
}

const area = (file) => (file.startsWith("views/") ? "view" : file.startsWith("flows/") ? "flow" : file.startsWith("rules/") ? "rule" : `page:${file}`);

/** The imports that break the page's rules: ["from -> to: why"]. */
export function forbidden(graph) {
  const out = [];
  for (const [from, targets] of graph) {
    for (const to of targets) {
      const a = area(from);
      const b = area(to);
      let why = null;
      if (a === "view" && b === "flow") why = "a view imports a flow";
      else if (a === "view" && b === "view") why = "a view imports another view";
      else if (a === "flow" && (b === "view" || b === "page:render.ts")) why = "a flow imports a view";
      else if (a === "rule" && b !== "rule") why = "a rule imports the page";
      if (why) out.push(`${from} -> ${to}: ${why}`);
    }
  }
  return out;
}

/** Every circle of the graph, each as the path that closes it. */
export function circles(graph) {
  const found = [];
  const state = new Map();
  const stack = [];
  const visit = (node) => {
    state.set(node, "open");
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") found.push([...stack.slice(stack.indexOf(next)), next].join(" -> "));
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(node, "done");
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node);
  return found;
}

function sources(dir, base = "") {
  return readdirSync(dir).flatMap((n) => {
    const p = path.join(dir, n);
    const rel = base ? `${base}/${n}` : n;
    return statSync(p).isDirectory() ? sources(p, rel) : n.endsWith(".ts") ? [rel] : [];
  });
}

const graphOf = (files) => new Map(Object.entries(files).map(([f, code]) => [f, importsOf(f, code)]));

test("the check reads imports and tells forbidden ones and circles", () => {
  assert.deepEqual(
    importsOf("views/a.ts", `import { x } from "../store";\nimport type { S } from "../rules/state";\nexport { y } from "./b";\nimport "../styles.css";\nimport { html } from "lit-html";\nconst m = import("../flows/c");`),
    ["store.ts", "rules/state.ts", "views/b.ts", "styles.css", "flows/c.ts"],
  );
  const cases = [
    ["a view may read the store, rules and the toolkit", { "views/a.ts": 'import { dispatch } from "../store";\nimport { h } from "../view";\nimport { r } from "../rules/r";' }, [], []],
    ["a view importing a flow", { "views/a.ts": 'import { f } from "../flows/f";' }, ["views/a.ts -> flows/f.ts: a view imports a flow"], []],
    ["a view importing another view", { "views/a.ts": 'import { b } from "./b";' }, ["views/a.ts -> views/b.ts: a view imports another view"], []],
    ["a flow importing a view", { "flows/f.ts": 'import { v } from "../views/v";' }, ["flows/f.ts -> views/v.ts: a flow imports a view"], []],
    ["a flow importing the render", { "flows/f.ts": 'import { afterNextDraw } from "../render";' }, ["flows/f.ts -> render.ts: a flow imports a view"], []],
    ["a rule importing the store, even for a type", { "rules/r.ts": 'import type { State } from "../store";' }, ["rules/r.ts -> store.ts: a rule imports the page"], []],
    ["rules importing rules, flows importing flows", { "rules/r.ts": 'import { q } from "./q";', "flows/f.ts": 'import { g } from "./g";' }, [], []],
    [
      "a circle of three",
      { "a.ts": 'import { b } from "./b";', "b.ts": 'import { c } from "./c";', "c.ts": 'import type { a } from "./a";' },
      [],
      ["a.ts -> b.ts -> c.ts -> a.ts"],
    ],
    ["a module importing itself", { "a.ts": 'import { a } from "./a";' }, [], ["a.ts -> a.ts"]],
  ];
  for (const [what, files, bad, loops] of cases) {
    const graph = graphOf(files);
    assert.deepEqual(forbidden(graph), bad, what);
    assert.deepEqual(circles(graph), loops, what);
  }
});

test("the page's modules keep the shape: no forbidden import, no circle", () => {
  const files = sources(SRC);
  assert.ok(files.some((f) => f.startsWith("views/")) && files.some((f) => f.startsWith("flows/")) && files.some((f) => f.startsWith("rules/")), "views, flows and rules were found");
  const known = new Set(files);
  const graph = new Map(files.map((f) => [f, importsOf(f, readFileSync(path.join(SRC, f), "utf8"), (p) => known.has(p))]));
  for (const [from, targets] of graph)
    for (const to of targets) if (to.endsWith(".ts")) assert.ok(graph.has(to), `${from} imports ${to}, which is not a module of the page`);
  assert.deepEqual(forbidden(graph), []);
  assert.deepEqual(circles(graph), []);
});

/** The module-level variables and holders made empty to be filled (`new X()`) of a source: ["name"]. */
export function moduleState(code) {
  const found = [];
  for (const m of code.matchAll(/^(?:export\s+)?(?:let|var)\s+(\w+)|^(?:export\s+)?const\s+(\w+)(?:\s*:[^=]+)?\s*=\s*new\s+\w+(?:<[^>]*>)?\(\s*\)/gm)) found.push(m[1] ?? m[2]);
  return found;
}

test("the flows keep no state of their own between calls: no module-level variable, no module-level holder", () => {
  const cases = [
    ["a module-level let", "let count = 0;\nexport function f() {}", ["count"]],
    ["an exported var", "export var seen: string[] = [];", ["seen"]],
    ["a holder made empty at the module's level", "const writes = new SerialQueue();\nconst cache = new Map<string, number>();", ["writes", "cache"]],
    ["constants and a seeded set are no state", 'const MS = 3_000;\nconst CODES = new Set(["A", "B"]);\nconst f = () => 1;', []],
    ["a let inside a function is no module state", "export function f() {\n  let n = 0;\n  return n;\n}", []],
  ];
  for (const [what, code, want] of cases) assert.deepEqual(moduleState(code), want, what);
  const flows = sources(path.join(SRC, "flows"));
  assert.ok(flows.length > 5);
  const held = flows.flatMap((f) => moduleState(readFileSync(path.join(SRC, "flows", f), "utf8")).map((name) => `flows/${f}: ${name}`));
  assert.deepEqual(held, []);
});
