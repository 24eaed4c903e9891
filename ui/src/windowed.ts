// Long lists drawn windowed: `${windowed({...})}` as the whole content of a list element draws
// only the lines in view with a margin of one view above and below; gaps stand in for the lines
// left out, so the list keeps its full scroll height and every item is reached by scrolling. A
// list at most four views high is drawn in full. A list whose items changed is drawn at first
// without the margin, so its view is painted as soon as it can be; the margin follows once the
// list has been still for a moment. Lines are measured as they are drawn, and a
// line not drawn yet counts with the mean height of those measured. The first and the last line
// and the focused one with its neighbours are always drawn: Tab enters the list, walks through
// it and leaves it as in a list drawn in full, and the focus stays where it is while the list
// scrolls. So are the lines where a selection begins and ends, while it stands: a selection
// inside one message stays selected when it is scrolled out of view and back. What is in view stays in place while lines are drawn and measured around it, and End
// and Home bring the list to its real end and top.
import { html, nothing, type ChildPart } from "lit-html";
import { AsyncDirective, directive, PartType, type PartInfo } from "lit-html/async-directive.js";
import { repeat } from "lit-html/directives/repeat.js";
import { covers, gapHeight, layOut, linesAtEnd, linesMeeting, runsOf } from "./rules/window";

export interface WindowedList<T> {
  items: readonly T[];
  key: (item: T) => unknown;
  /** The item's template, with one element at its root. */
  item: (item: T, index: number) => unknown;
  /** The height of an item before any was measured, in pixels. */
  estimate: number;
  /** The items are cells of one size in the list element's grid columns. */
  grid?: boolean;
  /** A new list shows its end, and a list scrolled to its end stays there (the chat); one
   *  scrolled elsewhere stays where it is as items come. */
  followEnd?: boolean;
  /** Which list the items are (the chat's channel): items of another list, or the first items
   *  of an empty one, are a new list; otherwise they are the same list changed. */
  list?: unknown;
  /** Told the items in view whenever they change. */
  onView?: (items: readonly T[]) => void;
}

/** A list at most this many views high is drawn in full: windowing it would save little. */
const FULL_VIEWS = 4;

/** How soon after the End or Home key a scroll is taken for the engine's scroll there, in ms. */
const KEY_SCROLL_MS = 500;

/** How long a list with new items stays without its margin after its last change, in ms. */
const WIDEN_AFTER_MS = 150;

type Entry = { gap: symbol; height: number } | { index: number };

/** Drawn items and where they stood on the screen. */
type Anchor = { el: HTMLElement; top: number }[];

const gapKeys: symbol[] = [];
const gapKey = (n: number) => (gapKeys[n] ??= Symbol(`gap ${n}`));

function px(value: string): number {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}

/** An element's height as laid out, before any transform or scale draws it otherwise. */
function layoutHeight(el: HTMLElement): number {
  const h = parseFloat(getComputedStyle(el).height);
  return Number.isFinite(h) && h > 0 ? h : el.getBoundingClientRect().height;
}

function scrollerOf(el: Element): HTMLElement | null {
  for (let at = el.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

class WindowedDirective extends AsyncDirective {
  private part!: ChildPart;
  private opts!: WindowedList<unknown>;
  private items: readonly unknown[] | null = null;
  private list: unknown = undefined;
  private indexOfKey: Map<unknown, number> | null = null;
  // Geometry: measured heights by item key (rows), the cell and columns (grid), the list's gap.
  private measured = new Map<unknown, number>();
  private measuredSum = 0;
  private cell = 0;
  private cols = 1;
  private gap = 0;
  private width = -1;
  // The lines as laid out for the drawing that stands now.
  private heights: number[] = [];
  private tops: number[] = [];
  private range: [number, number] = [0, 0];
  private drawn: number[] = [];
  private focusKey: unknown = undefined;
  // The items where the page's selection begins and ends, when it lies in this list, and its
  // ends: moving a drawn line's element (as a drawing anew does) takes the selection out of it.
  private selectedKeys: unknown[] = [];
  private selected: { anchor: Node; anchorOffset: number; focus: Node; focusOffset: number } | null = null;
  // The list is to show its end (a new chat list, the End key), or stands at its end.
  private toEnd = false;
  private atEnd = true;
  // The End or Home key last pressed, and when: the engine's own scrolling to the end or the top
  // that it starts is cut short as soon as the list moves its scroller, so the list goes there
  // itself.
  private pressed: { key: string; at: number } | null = null;
  // The entry in view and where it stood before the items changed, held there once they are drawn.
  private held: Anchor | null = null;
  private scheduled = false;
  private scroller: HTMLElement | null = null;
  private container: HTMLElement | null = null;
  private resizes: ResizeObserver | null = null;
  private told = "";
  // The view as last seen, so a drawing need not lay the page out to place its lines.
  private seen: { top: number; height: number } | null = null;
  // The margin drawn around the view, in views: none while the items have just changed.
  private margin = 1;
  private widenTimer: ReturnType<typeof setTimeout> | undefined;
  // Where the list last scrolled its scroller to itself.
  private ownScroll = -1;
  // Where the scroller stood at the last scroll event.
  private lastTop = 0;

  constructor(info: PartInfo) {
    super(info);
    if (info.type !== PartType.CHILD) throw new Error("windowed() is a list's content");
  }

  render(_opts: WindowedList<unknown>): unknown {
    return nothing;
  }

  override update(part: ChildPart, [opts]: [WindowedList<unknown>]): unknown {
    this.part = part;
    this.opts = opts;
    if (opts.items !== this.items) {
      if (opts.followEnd && (opts.list !== this.list || !this.items?.length)) this.toEnd = true;
      // A list scrolled into its middle keeps what is in view where it is: new items, and the
      // lines above the view drawn or measured anew, must not move it.
      else if (!this.sticks() && this.seen && this.seen.top > 0 && !this.held) this.held = this.anchor();
      this.list = opts.list;
      this.items = opts.items;
      this.indexOfKey = null;
      this.told = "";
      this.margin = 0;
      this.widenLater();
    }
    this.layOut();
    this.range = this.wanted(this.margin, false);
    this.schedule();
    return this.template();
  }

  private get count(): number {
    const n = this.items?.length ?? 0;
    return this.opts.grid ? Math.ceil(n / this.cols) : n;
  }

  private itemsOfLine(line: number): [number, number] {
    const n = this.items?.length ?? 0;
    return this.opts.grid ? [line * this.cols, Math.min(n, (line + 1) * this.cols)] : [line, line + 1];
  }

  private lineOfItem(index: number): number {
    return this.opts.grid ? Math.floor(index / this.cols) : index;
  }

  private layOut(): void {
    const count = this.count;
    const heights = new Array<number>(count);
    if (this.opts.grid) heights.fill(this.cell || this.opts.estimate);
    else {
      const mean = this.measured.size ? this.measuredSum / this.measured.size : this.opts.estimate;
      const items = this.items ?? [];
      for (let i = 0; i < count; i++) heights[i] = this.measured.get(this.opts.key(items[i])) ?? mean;
    }
    this.heights = heights;
    this.tops = layOut(heights, this.gap).tops;
  }

  /** The part of the list in view, in the list's own coordinates (`fresh`: looked at now, else as
   *  last seen; a guess before the list was ever shown). */
  private view(fresh: boolean): { top: number; height: number } {
    const s = this.scroller;
    const c = this.container;
    if (!fresh || !s || !c || !s.isConnected) return this.seen ?? { top: 0, height: window.innerHeight };
    const style = getComputedStyle(c);
    const origin = c.getBoundingClientRect().top + px(style.borderTopWidth) + px(style.paddingTop) - (s.getBoundingClientRect().top + s.clientTop) + s.scrollTop;
    this.seen = { top: s.scrollTop - origin, height: s.clientHeight };
    return this.seen;
  }

  /** The lines to draw: those in view with `margin` views above and below (at the end while
   *  the list is to show its end). */
  private wanted(margin: number, fresh = true): [number, number] {
    const v = this.view(fresh);
    // A list not much longer than what the window would draw anyway is drawn in full.
    const n = this.heights.length;
    if (!n || this.tops[n - 1] + this.heights[n - 1] <= v.height * FULL_VIEWS) return [0, n];
    // A long list never shown (its elements are not in the page yet) is drawn once it can be
    // looked at, right after; until then only its kept lines.
    if (!fresh && !this.seen) return [0, 0];
    // A list that stays at its end is drawn from its end (its new lines come in view there).
    if (this.sticks()) return linesAtEnd(this.heights, this.gap, v.height * (1 + margin));
    return linesMeeting(this.tops, this.heights, v.top - v.height * margin, v.top + v.height * (1 + margin));
  }

  private focusedLine(): number | null {
    return this.focusKey === undefined ? null : this.lineOfKey(this.focusKey);
  }

  private lineOfKey(key: unknown): number | null {
    if (!this.items) return null;
    if (!this.indexOfKey) this.indexOfKey = new Map(this.items.map((item, i) => [this.opts.key(item), i]));
    const i = this.indexOfKey.get(key);
    return i === undefined ? null : this.lineOfItem(i);
  }

  private template(): unknown {
    const count = this.count;
    const kept = [0, count - 1];
    const f = this.focusedLine();
    if (f !== null) kept.push(f - 1, f, f + 1);
    for (const key of this.selectedKeys) {
      const line = this.lineOfKey(key);
      if (line !== null) kept.push(line);
    }
    const entries: Entry[] = [];
    this.drawn = [];
    let gaps = 0;
    for (const run of runsOf(count, this.range, kept)) {
      if (!run.drawn) {
        entries.push({ gap: gapKey(gaps++), height: gapHeight(this.tops, this.heights, run.from, run.to) });
        continue;
      }
      const [from] = this.itemsOfLine(run.from);
      const [, to] = this.itemsOfLine(run.to - 1);
      for (let i = from; i < to; i++) {
        entries.push({ index: i });
        this.drawn.push(i);
      }
    }
    const items = this.items ?? [];
    const span = this.opts.grid ? "; grid-column: 1 / -1" : "";
    return html`${repeat(
      entries,
      (e) => ("gap" in e ? e.gap : this.opts.key(items[e.index])),
      (e) => ("gap" in e ? html`<div class="window-gap" aria-hidden="true" style="height: ${e.height}px${span}"></div>` : this.opts.item(items[e.index], e.index)),
    )}`;
  }

  /** The elements of the drawn items, in order, with their item indices. */
  private drawnElements(): [number, HTMLElement][] {
    const out: [number, HTMLElement][] = [];
    const end = this.part.endNode;
    let k = 0;
    for (let n = this.part.startNode?.nextSibling ?? null; n && n !== end; n = n.nextSibling) {
      if (!(n instanceof HTMLElement) || n.classList.contains("window-gap")) continue;
      if (k >= this.drawn.length) return [];
      out.push([this.drawn[k++], n]);
    }
    return k === this.drawn.length ? out : [];
  }

  /** Measures the drawn items; true when the lines are laid out otherwise than they were taken to be. */
  private measure(): boolean {
    const c = this.container!;
    const style = getComputedStyle(c);
    let off = false;
    const gap = px(style.rowGap);
    if (Math.abs(gap - this.gap) > 0.5) (this.gap = gap), (off = true);
    const width = c.clientWidth;
    if (width !== this.width) {
      // Text wraps anew at another width: what was measured no longer holds.
      if (this.width >= 0 && !this.opts.grid) off = this.measured.size > 0 || off;
      this.width = width;
      this.measured.clear();
      this.measuredSum = 0;
    }
    const els = this.drawnElements();
    if (this.opts.grid) {
      const cols = Math.max(1, style.gridTemplateColumns.split(" ").filter(Boolean).length);
      // The cell's own height, as the grid lays it out: a chosen card drawn larger (scaled) takes
      // no more room than the others, so its drawn box would make every row look taller than it
      // is, and the rows in view would be taken for those above them.
      const cell = els.length ? layoutHeight(els[0][1]) : this.cell;
      if (cols !== this.cols || Math.abs(cell - this.cell) > 0.5) off = true;
      this.cols = cols;
      this.cell = cell;
      return off;
    }
    const items = this.items ?? [];
    for (const [i, el] of els) {
      const h = el.getBoundingClientRect().height;
      const key = this.opts.key(items[i]);
      const was = this.measured.get(key);
      if (was !== undefined) this.measuredSum -= was;
      this.measured.set(key, h);
      this.measuredSum += h;
      if (Math.abs(h - this.heights[i]) > 0.5) off = true;
    }
    return off;
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    settleSoon(this);
  }

  private attach(): boolean {
    const c = this.part.parentNode;
    if (!(c instanceof HTMLElement) || !c.isConnected) return false;
    if (this.container === c && this.scroller?.isConnected) return true;
    this.detach();
    this.container = c;
    this.scroller = scrollerOf(c);
    this.scroller?.addEventListener("scroll", this.onScroll, { passive: true });
    document.addEventListener("keydown", this.onKeyDown, true);
    c.addEventListener("focusin", this.onFocusIn);
    c.addEventListener("focusout", this.onFocusOut);
    document.addEventListener("selectionchange", this.onSelectionChange);
    this.resizes = new ResizeObserver(() => this.schedule());
    this.resizes.observe(c);
    if (this.scroller) this.resizes.observe(this.scroller);
    return true;
  }

  private detach(): void {
    this.scroller?.removeEventListener("scroll", this.onScroll);
    document.removeEventListener("keydown", this.onKeyDown, true);
    this.container?.removeEventListener("focusin", this.onFocusIn);
    this.container?.removeEventListener("focusout", this.onFocusOut);
    document.removeEventListener("selectionchange", this.onSelectionChange);
    this.resizes?.disconnect();
    this.resizes = null;
    this.scroller = null;
    this.container = null;
  }

  /** The drawn items in view and where they stand, to hold what is in view in place while the
   *  list is drawn anew (by the first of them still drawn then). */
  private anchor(): Anchor {
    const s = this.scroller;
    if (!s) return [];
    const view = s.getBoundingClientRect();
    const out: Anchor = [];
    for (const [, el] of this.drawnElements()) {
      const r = el.getBoundingClientRect();
      if (r.bottom > view.top && r.top < view.bottom) out.push({ el, top: r.top });
      else if (out.length) break;
    }
    return out;
  }

  /** Scrolls so that the first item of `anchor` still drawn stands where it stood. */
  private hold(anchor: Anchor): void {
    const a = anchor.find((a) => a.el.isConnected);
    if (a) this.scrollTo(this.scroller!.scrollTop + a.el.getBoundingClientRect().top - a.top);
  }

  redraw(): void {
    const s = this.scroller;
    const stick = this.sticks();
    // Only a list that begins above the view can move what is in view as it is drawn anew.
    const anchor = stick || (this.seen && this.seen.top <= 0) ? [] : this.anchor();
    this.setValue(this.template());
    this.keepSelection();
    if (!s) return;
    if (stick) this.scrollTo(s.scrollHeight);
    else this.hold(anchor);
  }

  /** Scrolls the list's scroller, remembering where to, so the scroll event it brings is known as the list's own. */
  private scrollTo(top: number): void {
    const s = this.scroller!;
    s.scrollTop = top;
    this.ownScroll = this.lastTop = s.scrollTop;
  }

  private sticks(): boolean {
    return this.toEnd || (!!this.opts.followEnd && this.atEnd);
  }

  /** After a drawing: measures, and draws again until the drawn lines fill the view as laid out. */
  private settle(): void {
    settleLists([this]);
  }

  // The steps of settling (see settleLists): begin, then rounds of check (reads only) and
  // redraw, then end.
  begin(): boolean {
    this.scheduled = false;
    const held = this.held;
    this.held = null;
    if (!this.isConnected || !this.attach()) return false;
    this.keepSelection();
    if (this.scroller && this.sticks()) this.scrollTo(this.scroller.scrollHeight);
    else if (this.scroller && held) this.hold(held);
    return true;
  }

  /** Whether the list is to be drawn again (its range is set for it). */
  check(): boolean {
    const off = this.measure();
    if (off) this.layOut();
    const enough = covers(this.range, this.wanted(this.margin / 2));
    if (!off && enough) return false;
    this.range = this.wanted(this.margin);
    return true;
  }

  end(): void {
    const s = this.scroller;
    if (s && this.sticks()) this.scrollTo(s.scrollHeight);
    this.toEnd = false;
    if (s) this.atEnd = s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
    this.tell();
  }

  /** Draws the margin once the list has been still for a moment. */
  private widenLater(): void {
    clearTimeout(this.widenTimer);
    this.widenTimer = setTimeout(() => {
      this.widenTimer = undefined;
      this.margin = 1;
      if (!this.isConnected || !this.scroller || covers(this.range, this.wanted(0.5))) return;
      this.range = this.wanted(1);
      this.redraw();
      this.settle();
    }, WIDEN_AFTER_MS);
  }

  private onKeyDown = (e: KeyboardEvent): void => {
    // Keys typed into a field move its caret; the others scroll the focused area or the page.
    const t = e.target;
    const here = t === document.body || (t instanceof Node && !!this.scroller?.contains(t));
    if ((e.key === "End" || e.key === "Home") && here && !e.altKey && !e.shiftKey && !e.metaKey) this.pressed = { key: e.key, at: e.timeStamp };
  };

  private onScroll = (e: Event): void => {
    const s = this.scroller;
    if (!s || !this.isConnected) return;
    let leftEnd = false;
    // A list scrolled by the player gets its margin at once.
    if (Math.abs(s.scrollTop - this.ownScroll) >= 1) {
      clearTimeout(this.widenTimer);
      this.widenTimer = undefined;
      this.margin = 1;
      // The engine scrolls to the end that the list has before it is drawn there, and stops
      // where the list first moves it: the list goes to its real end itself, measuring on the
      // way until it stands there (and to the top, which is where it is taken to be).
      const key = this.pressed && e.timeStamp - this.pressed.at < KEY_SCROLL_MS ? this.pressed.key : "";
      const down = s.scrollTop > this.lastTop;
      if (key === "End" && down) this.toEnd = true;
      else if (key === "Home" && !down) this.scrollTo(0);
      if (key) this.pressed = null;
      // A list scrolled up by the player leaves its end, however little it moved.
      leftEnd = !down && s.scrollTop + s.clientHeight < s.scrollHeight - 0.5;
    }
    this.lastTop = s.scrollTop;
    this.atEnd = !leftEnd && s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
    if (this.toEnd || !covers(this.range, this.wanted(this.margin / 2))) {
      this.range = this.wanted(this.margin);
      this.redraw();
      this.settle();
    } else this.tell();
  };

  private indexOf(target: EventTarget | null): number | null {
    const c = this.container;
    if (!(target instanceof Node) || !c) return null;
    let el: Node | null = target;
    while (el && el.parentNode !== c) el = el.parentNode;
    for (const [i, e] of this.drawnElements()) if (e === el) return i;
    return null;
  }

  private onFocusIn = (e: FocusEvent): void => {
    const i = this.indexOf(e.target);
    if (i === null || !this.items) return;
    const key = this.opts.key(this.items[i]);
    if (key === this.focusKey) return;
    this.focusKey = key;
    this.redraw();
  };

  private onFocusOut = (e: FocusEvent): void => {
    if (this.container && e.relatedTarget instanceof Node && this.container.contains(e.relatedTarget)) return;
    this.focusKey = undefined;
  };

  // The lines a selection begins and ends in are kept drawn while it stands, so the range keeps
  // its nodes however far the list scrolls; a selection elsewhere, or none, lets them go.
  private onSelectionChange = (): void => {
    const sel = document.getSelection();
    const keys: unknown[] = [];
    if (sel && sel.rangeCount > 0 && !sel.isCollapsed && this.items)
      for (const node of [sel.anchorNode, sel.focusNode]) {
        const i = this.indexOf(node);
        if (i !== null) keys.push(this.opts.key(this.items[i]));
      }
    this.selectedKeys = keys;
    this.selected = keys.length && sel ? { anchor: sel.anchorNode!, anchorOffset: sel.anchorOffset, focus: sel.focusNode!, focusOffset: sel.focusOffset } : null;
  };

  /** Puts the selection back where it stood, when drawing the list anew moved it out of its line. */
  private keepSelection(): void {
    const was = this.selected;
    if (!was) return;
    const sel = document.getSelection();
    if (!sel || !was.anchor.isConnected || !was.focus.isConnected) return;
    if (sel.anchorNode === was.anchor && sel.anchorOffset === was.anchorOffset && sel.focusNode === was.focus && sel.focusOffset === was.focusOffset) return;
    try {
      sel.setBaseAndExtent(was.anchor, was.anchorOffset, was.focus, was.focusOffset);
    } catch {
      this.selected = null;
    }
  }

  /** Tells the items in view, when they changed. */
  private tell(): void {
    if (!this.opts.onView || !this.items) return;
    const v = this.view(false);
    const [a, b] = linesMeeting(this.tops, this.heights, v.top, v.top + v.height);
    const from = this.itemsOfLine(a)[0];
    const to = b > a ? this.itemsOfLine(b - 1)[1] : from;
    const told = `${from}:${to}`;
    if (told === this.told) return;
    this.told = told;
    this.opts.onView(this.items.slice(from, to));
  }

  protected override disconnected(): void {
    clearTimeout(this.widenTimer);
    this.widenTimer = undefined;
    this.margin = 1;
    this.detach();
  }

  protected override reconnected(): void {
    this.schedule();
  }
}

// The lists drawn in one go settle together: each round measures every list before any is drawn
// again, so the page is laid out once a round and not once a list (a window of many lists).
const waiting = new Set<WindowedDirective>();

function settleSoon(list: WindowedDirective): void {
  if (waiting.size === 0)
    queueMicrotask(() => {
      const lists = [...waiting];
      waiting.clear();
      settleLists(lists);
    });
  waiting.add(list);
}

function settleLists(lists: WindowedDirective[]): void {
  const begun = lists.filter((l) => l.begin());
  let round = begun;
  for (let n = 0; n < 4 && round.length; n++) {
    round = round.filter((l) => l.check());
    for (const l of round) l.redraw();
  }
  for (const l of begun) l.end();
}

const windowedList = directive(WindowedDirective);

/** A long list's content drawn windowed (see the top of this file). */
export function windowed<T>(opts: WindowedList<T>) {
  return windowedList(opts as WindowedList<unknown>);
}
