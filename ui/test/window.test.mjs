// Which lines of a long list are drawn: the lines meeting a stretch, the lines filling the end,
// the drawn runs and gaps with kept lines, the gaps' heights, and the text cut into pieces.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const w = await load("rules/window.ts");
const { textPieces, wrapPieces } = await load("rules/social.ts");

test("lines are laid out with the gap between them, and found by the stretch they meet", () => {
  const heights = [10, 20, 30, 40];
  const { tops, total } = w.layOut(heights, 5);
  assert.deepEqual(tops, [0, 15, 40, 75]);
  assert.equal(total, 115);
  assert.deepEqual(w.layOut([], 5), { tops: [], total: 0 });
  const cases = [
    // from, to, lines
    [0, 1, [0, 1]],
    [0, 15, [0, 1]], // the gap after line 0 meets no line
    [9, 16, [0, 2]],
    [12, 14, [1, 1]], // only a gap: no line
    [50, 80, [2, 4]],
    [114, 500, [3, 4]],
    [115, 500, [4, 4]],
    [-100, -1, [0, 0]],
  ];
  for (const [from, to, lines] of cases) assert.deepEqual(w.linesMeeting(tops, heights, from, to), lines, `${from}..${to}`);
});

test("the end of a list is filled from its last line", () => {
  const heights = [10, 20, 30, 40];
  assert.deepEqual(w.linesAtEnd(heights, 5, 40), [3, 4]);
  assert.deepEqual(w.linesAtEnd(heights, 5, 41), [2, 4]);
  assert.deepEqual(w.linesAtEnd(heights, 5, 1000), [0, 4]);
  assert.deepEqual(w.linesAtEnd([], 5, 100), [0, 0]);
});

test("drawn runs and gaps cover every line once, with the kept lines drawn", () => {
  const cases = [
    // count, range, kept, runs as [drawn, from, to]
    [10, [3, 6], [], [[false, 0, 3], [true, 3, 6], [false, 6, 10]]],
    [10, [3, 6], [0, 9], [[true, 0, 1], [false, 1, 3], [true, 3, 6], [false, 6, 9], [true, 9, 10]]],
    // A kept line beside the range joins it; kept lines out of the list are ignored.
    [10, [3, 6], [2, 6, -1, 10, 1.5], [[false, 0, 2], [true, 2, 7], [false, 7, 10]]],
    [10, [0, 10], [0, 9], [[true, 0, 10]]],
    [5, [0, 0], [], [[false, 0, 5]]],
    [0, [0, 0], [0], []],
    // A range past the end is cut to the list.
    [4, [2, 99], [], [[false, 0, 2], [true, 2, 4]]],
  ];
  for (const [count, range, kept, runs] of cases) {
    const got = w.runsOf(count, range, kept).map((r) => [r.drawn, r.from, r.to]);
    assert.deepEqual(got, runs, `${count} ${range} ${kept}`);
    let at = 0;
    for (const [, from, to] of got) {
      assert.equal(from, at, "each run starts where the one before ends");
      at = to;
    }
    assert.equal(at, count);
  }
});

test("a gap stands for its lines and the gaps between them, so the list keeps its height", () => {
  const heights = [10, 20, 30, 40];
  const { tops, total } = w.layOut(heights, 5);
  assert.equal(w.gapHeight(tops, heights, 1, 3), 55);
  assert.equal(w.gapHeight(tops, heights, 2, 2), 0);
  // Line 0, a gap for lines 1..3 and the list's own gap on either side: the full height.
  assert.equal(10 + 5 + w.gapHeight(tops, heights, 1, 3) + 5 + 40, total);
  assert.equal(w.covers([2, 8], [3, 7]), true);
  assert.equal(w.covers([2, 8], [1, 7]), false);
  assert.equal(w.covers([2, 8], [5, 9]), false);
  assert.equal(w.covers([2, 2], [5, 5]), true);
});

test("a very long text is cut into pieces that join to it, never inside a character as the player sees it", () => {
  assert.deepEqual(textPieces("short"), ["short"]);
  assert.deepEqual(textPieces(""), [""]);
  const long = "a".repeat(10_000);
  const pieces = textPieces(long);
  assert.deepEqual(pieces.map((p) => p.length), [4096, 4096, 1808]);
  assert.equal(pieces.join(""), long);
  const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  const characters = (text) => [...segmenter.segment(text)].length;
  const flag = "\u{1F1FA}\u{1F1F8}";
  const family = "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}";
  const thumb = "\u{1F44D}\u{1F3FD}";
  const cases = [
    // name, text, the first piece's length
    ["an emoji across the cut", "b".repeat(4095) + "\u{1F600}" + "c".repeat(10), 4095],
    ["a flag across the cut", "b".repeat(4095) + flag + "c", 4095],
    ["a flag after an odd run of flags", "b".repeat(4093) + flag.repeat(3), 4093],
    ["a family across the cut", "b".repeat(4090) + family + "c", 4090],
    ["a skin-toned emoji across the cut", "b".repeat(4094) + thumb + "c", 4094],
    ["a letter with its accent across the cut", "b".repeat(4095) + "e\u0301" + "c", 4095],
    ["flags only", flag.repeat(3000), 4096],
    ["one character longer than a piece", "x" + "e" + "\u0301".repeat(5000) + "y", 1],
  ];
  for (const [name, text, first] of cases) {
    const cut = textPieces(text);
    assert.equal(cut.join(""), text, name);
    assert.equal(cut[0].length, first, name);
    const whole = segmenter.segment(text);
    let at = 0;
    for (const piece of cut) {
      assert.equal(whole.containing(at).index, at, `${name}: a cut at ${at} falls inside a character`);
      assert.ok(piece.length <= 4096 || characters(piece) === 1, `${name}: a piece of ${piece.length}`);
      at += piece.length;
    }
  }
});

test("a line may break between two pieces only inside a run without white space far too wide for any line", () => {
  const breaks = (text, size, run) => wrapPieces(text, size, run).map((p) => (p.breakBefore ? "|" : "") + p.text.length);
  const cases = [
    // name, text, size, run, the pieces' lengths with "|" where a break may stand
    ["a short text", "hello there", 1024, 256, ["11"]],
    ["one megabyte-like run", "Q".repeat(40), 10, 4, ["10", "|10", "|10", "|10"]],
    ["words: no break between the pieces", "ab cd ".repeat(10), 10, 4, ["10", "10", "10", "10", "10", "10"]],
    ["a space just before the cut", "QQQQQQQQQ QQQQQQQQQQ", 10, 4, ["10", "10"]],
    ["a space just after the cut", "QQQQQQQQQQ QQQQQQQQQ", 10, 4, ["10", "10"]],
    ["a space farther from the cut than the run", "Q QQQQQQQQQQQQQQQQQQ", 10, 4, ["10", "|10"]],
    ["a newline inside the run", "QQQQQQQQQ\nQQQQQQQQQQ", 10, 4, ["10", "10"]],
    ["a short last piece", "Q".repeat(22), 10, 4, ["10", "|10", "2"]],
  ];
  for (const [name, text, size, run, want] of cases) {
    assert.deepEqual(breaks(text, size, run), want, name);
    assert.equal(wrapPieces(text, size, run).map((p) => p.text).join(""), text, `${name}: the pieces join to the text`);
  }
  // A megabyte in one run gets a break every 1,024 units; the same with spaces gets none.
  assert.equal(wrapPieces("Q".repeat(1_000_000)).filter((p) => p.breakBefore).length, 976);
  assert.equal(wrapPieces("word ".repeat(200_000)).filter((p) => p.breakBefore).length, 0);
});
