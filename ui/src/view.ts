// The views' toolkit: lit-html templates rendered into the page's containers. Every `${value}` in
// an `html` template is inserted as text (or as an attribute value), never parsed as markup, so
// outside texts stay text by construction. Icons are SVG elements made by `icon()`, each kept
// from one drawing to the next while it stays the same icon.
import { html, noChange, nothing, render, svg, type TemplateResult } from "lit-html";
import { Directive, directive, type Part } from "lit-html/directive.js";
import { repeat } from "lit-html/directives/repeat.js";
import { guard } from "lit-html/directives/guard.js";
import { live } from "lit-html/directives/live.js";
import { keyed } from "lit-html/directives/keyed.js";
import { createElement, type IconNode } from "lucide";
import { showModal, trapTab } from "./modal";

export { html, nothing, render, svg, repeat, guard, live, keyed, showModal, trapTab, type TemplateResult, type IconNode };

class IconDirective extends Directive {
  private drawn: [IconNode, string] | null = null;

  render(node: IconNode, cls: string): SVGElement {
    return createElement(node, { class: cls, "aria-hidden": "true" });
  }

  override update(_part: Part, [node, cls]: [IconNode, string]): unknown {
    if (this.drawn && this.drawn[0] === node && this.drawn[1] === cls) return noChange;
    this.drawn = [node, cls];
    return this.render(node, cls);
  }
}

const iconDirective = directive(IconDirective);

/** A Lucide icon for a template: `${icon(Check, "h-4 w-4")}`; drawn again only when it changes. */
export function icon(node: IconNode, cls = "h-4 w-4", spin = false) {
  return iconDirective(node, `lucide ${cls}${spin ? " animate-spin" : ""}`);
}

/** What a drawing was made from: `changed(deps)` is true (and remembers them) when any of `deps`
 *  differs from the last ones, so a view skips the work when its slice of state is the same. */
export function drawnFrom(): (deps: unknown[]) => boolean {
  let last: unknown[] | null = null;
  return (deps) => {
    if (last && last.length === deps.length && deps.every((d, i) => d === last![i])) return false;
    last = deps;
    return true;
  };
}

/** Renders a template into the element with that id; does nothing when the element is missing. */
export function renderInto(id: string, template: unknown): void {
  const el = document.getElementById(id);
  if (el) render(template, el);
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing element #${id}`);
  return el as T;
}

/** Opens or closes a modal dialog element to match the state. */
export function syncDialog(dialog: HTMLDialogElement, open: boolean): void {
  if (open && !dialog.open) showModal(dialog);
  else if (!open && dialog.open) dialog.close();
}

/** Shows or hides a static element with the "hidden" class (and its display class while shown). */
export function show(el: Element, shown: boolean, display = ""): void {
  el.classList.toggle("hidden", !shown);
  if (display) el.classList.toggle(display, shown);
}
