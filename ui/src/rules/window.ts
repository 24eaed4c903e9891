// Which lines of a long list are drawn. A list is laid out in lines (one item each, or one row of
// a grid); only the lines in view with a margin around them are drawn, plus a few kept lines
// (the first and the last, so Tab enters the list where it would, and the focused line with its
// neighbours, so Tab walks on from it). The lines left out become gaps of their height, so the
// list keeps its full scroll height. Plain arithmetic, tested in Node.

/** A stretch of lines [from, to): drawn, or left out as one gap. */
export interface Run {
  drawn: boolean;
  from: number;
  to: number;
}

/** The tops of lines of these heights laid out with `gap` between them, and their total height. */
export function layOut(heights: ArrayLike<number>, gap: number): { tops: number[]; total: number } {
  const tops = new Array<number>(heights.length);
  let y = 0;
  for (let i = 0; i < heights.length; i++) {
    tops[i] = y;
    y += heights[i] + gap;
  }
  return { tops, total: heights.length ? y - gap : 0 };
}

/** The lines [first, end) that meet the stretch [from, to) of the list. */
export function linesMeeting(tops: ArrayLike<number>, heights: ArrayLike<number>, from: number, to: number): [number, number] {
  const n = tops.length;
  // The first line whose bottom lies below `from`...
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] > from) hi = mid;
    else lo = mid + 1;
  }
  const first = lo;
  // ...and the first line at or below `to`.
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] >= to) hi = mid;
    else lo = mid + 1;
  }
  return [first, Math.max(first, lo)];
}

/** The lines from the end whose heights fill `height`: [first, count). */
export function linesAtEnd(heights: ArrayLike<number>, gap: number, height: number): [number, number] {
  let first = heights.length;
  let filled = 0;
  while (first > 0 && filled < height) filled += heights[--first] + (filled ? gap : 0);
  return [first, heights.length];
}

/** The drawn stretches and the gaps between them, in order, for `count` lines of which
 *  `range` [from, to) and the `kept` lines are drawn. */
export function runsOf(count: number, range: [number, number], kept: Iterable<number>): Run[] {
  const drawn = new Set<number>();
  for (const k of kept) if (Number.isInteger(k) && k >= 0 && k < count) drawn.add(k);
  const lines = [...drawn].filter((k) => k < range[0] || k >= range[1]);
  const from = Math.max(0, Math.min(count, range[0]));
  const to = Math.max(from, Math.min(count, range[1]));
  const starts: [number, number][] = lines.map((k) => [k, k + 1]);
  if (to > from) starts.push([from, to]);
  starts.sort((a, b) => a[0] - b[0]);
  const out: Run[] = [];
  let at = 0;
  for (const [a, b] of starts) {
    if (a > at) out.push({ drawn: false, from: at, to: a });
    const last = out[out.length - 1];
    if (last?.drawn && last.to === a) last.to = b;
    else out.push({ drawn: true, from: a, to: b });
    at = b;
  }
  if (at < count) out.push({ drawn: false, from: at, to: count });
  return out;
}

/** The height a gap standing for lines [from, to) takes: the lines and the gaps between them
 *  (the list's own gap lies on either side of the stand-in). */
export function gapHeight(tops: ArrayLike<number>, heights: ArrayLike<number>, from: number, to: number): number {
  if (to <= from) return 0;
  return tops[to - 1] + heights[to - 1] - tops[from];
}

/** Whether the drawn lines take in all the wanted ones (the list need not be drawn again). */
export function covers(drawn: [number, number], wanted: [number, number]): boolean {
  return wanted[1] <= wanted[0] || (drawn[0] <= wanted[0] && drawn[1] >= wanted[1]);
}
