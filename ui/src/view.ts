// The page's renderer for its dynamic views: lit-html templates rendered into the static
// containers of index.html. Every `${value}` in an `html` template is inserted as text (or as an
// attribute value), never parsed as markup, so outside texts stay text by construction.
//
// Icons inside templates come from `icon()`, which builds the SVG itself. Never put a
// `data-lucide` placeholder into a template: `drawIcons()` would swap that element for an SVG
// behind the renderer's back and later renders would update a detached node.
import { html, nothing, render, svg, type TemplateResult } from "lit-html";
import { createElement, type IconNode } from "lucide";

export { html, nothing, render, svg, type TemplateResult };

/** A Lucide icon as an SVG element for a template: `${icon(Check, "h-4 w-4")}`. */
export function icon(node: IconNode, cls = "h-4 w-4", spin = false): SVGElement {
  return createElement(node, { class: `lucide ${cls}${spin ? " animate-spin" : ""}`, "aria-hidden": "true" });
}

/** Renders a template into the element with that id; does nothing when the element is missing. */
export function renderInto(id: string, template: unknown): void {
  const el = document.getElementById(id);
  if (el) render(template, el);
}
