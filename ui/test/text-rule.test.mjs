// The text rule: outside texts (names, server messages, versions...) reach the page only as
// text. Markup sinks may take string literals written in the page's own code, nothing else.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src");

// A string literal without substitutions: '...', "..." or `...` with no ${.
const LITERAL = String.raw`(?:'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|\x60(?:[^\x60\\$]|\\.|\$(?!\{))*\x60)`;

/** The markup sinks in `code` that are given anything but one literal: [{line, text}]. */
export function markupViolations(code) {
  const found = [];
  const sink = /(?:\.|\[\s*["'])(innerHTML|outerHTML)(?:["']\s*\])?\s*(\+?=)(?!=)|\.insertAdjacentHTML\s*\(|\.(?:setHTMLUnsafe|write|writeln)\s*\(/g;
  for (const m of code.matchAll(sink)) {
    const rest = code.slice(m.index + m[0].length);
    let ok;
    if (m[1]) {
      // An assignment: only a literal followed by the end of the statement.
      ok = m[2] === "=" && new RegExp(String.raw`^\s*${LITERAL}\s*(?:;|\n|\}|$)`).test(rest);
    } else if (m[0].includes("insertAdjacentHTML")) {
      ok = new RegExp(String.raw`^\s*${LITERAL}\s*,\s*${LITERAL}\s*\)`).test(rest);
    } else {
      ok = false;
    }
    if (!ok) found.push({ line: code.slice(0, m.index).split("\n").length, text: code.slice(m.index, m.index + 80).split("\n")[0] });
  }
  // The renderer's escape hatches parse a value as markup; the page never uses them.
  for (const m of code.matchAll(/\b(unsafeHTML|unsafeSVG|unsafeMathML|unsafeStatic|DOMParser|createContextualFragment)\b/g))
    found.push({ line: code.slice(0, m.index).split("\n").length, text: code.slice(m.index, m.index + 80).split("\n")[0] });
  return found;
}

function sources(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = path.join(dir, n);
    return statSync(p).isDirectory() ? sources(p) : /\.(ts|js|mjs|html)$/.test(n) ? [p] : [];
  });
}

test("the check tells literal markup from outside values", () => {
  const cases = [
    ['el.innerHTML = "";', 0],
    ["el.innerHTML = '<b>fixed</b>';", 0],
    ["el.innerHTML = `<i data-lucide=\"x\"></i>`;", 0],
    ["el.innerHTML = name;", 1],
    ["el.innerHTML = `<b>${name}</b>`;", 1],
    ['el.innerHTML = "<b>" + name + "</b>";', 1],
    ['el.innerHTML += "<br>";', 1],
    ["el.outerHTML = reply.message;", 1],
    ['el["innerHTML"] = text;', 1],
    ['el.insertAdjacentHTML("beforeend", "<hr>");', 0],
    ['el.insertAdjacentHTML("beforeend", msg.text);', 1],
    ["document.write(x);", 1],
    ["el.textContent = reply.message;", 0],
    ["if (el.innerHTML === '') {}", 0],
    ["render(html`<b>${name}</b>`, el);", 0],
    ['import { unsafeHTML } from "lit-html/directives/unsafe-html.js";', 1],
    ["html`${unsafeSVG(icon)}`", 1],
    ["new DOMParser().parseFromString(text, 'text/html')", 1],
    ["range.createContextualFragment(text)", 1],
  ];
  for (const [code, n] of cases) assert.equal(markupViolations(code).length, n, code);
});

test("the page's sources give markup sinks nothing but literals", () => {
  const files = sources(SRC);
  assert.ok(files.length > 5, "the page's sources were found");
  const bad = files.flatMap((f) => markupViolations(readFileSync(f, "utf8")).map((v) => `${path.relative(SRC, f)}:${v.line}: ${v.text}`));
  assert.deepEqual(bad, []);
});
