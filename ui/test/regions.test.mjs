// The page's regions are drawn each on its own: one that throws is drawn from its last good state
// and written to the console once per cause, and the regions after it draw as ever.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const { regionsDrawing, runEach } = await load("regions.ts");

test("a region that throws keeps its last good drawing, the others draw, each cause is written once", () => {
  const shown = { top: null, middle: null, bottom: null };
  const written = [];
  const draw = regionsDrawing(
    [
      ["the top", (s) => (shown.top = s.n)],
      [
        "the middle",
        (s) => {
          if (s.fail) throw new Error(s.fail);
          shown.middle = s.n;
        },
      ],
      ["the bottom", (s) => (shown.bottom = s.n)],
    ],
    (cause) => written.push(cause),
  );
  const steps = [
    // state, what each region shows after it, the causes written so far
    [{ n: 1 }, [1, 1, 1], []],
    [{ n: 2, fail: "boom" }, [2, 1, 2], ["the middle: Error: boom"]],
    [{ n: 3, fail: "boom" }, [3, 1, 3], ["the middle: Error: boom"]],
    [{ n: 4, fail: "other" }, [4, 1, 4], ["the middle: Error: boom", "the middle: Error: other"]],
    [{ n: 5 }, [5, 5, 5], ["the middle: Error: boom", "the middle: Error: other"]],
  ];
  for (const [state, regions, causes] of steps) {
    draw(state);
    assert.deepEqual([shown.top, shown.middle, shown.bottom], regions, `state ${state.n}`);
    assert.deepEqual(written, causes, `state ${state.n}`);
  }
});

test("a region that throws before it ever drew stays as it is; what throws is not an Error", () => {
  const written = [];
  let bottom = 0;
  const draw = regionsDrawing(
    [
      [
        "the first",
        () => {
          throw "no text";
        },
      ],
      ["the second", (s) => (bottom = s)],
    ],
    (cause) => written.push(cause),
  );
  draw(1);
  draw(2);
  assert.equal(bottom, 2);
  assert.deepEqual(written, ["the first: no text"]);
});

test("the work after a drawing runs on past one that throws", () => {
  const ran = [];
  const faults = [];
  runEach(
    [
      () => ran.push(1),
      () => {
        throw new Error("x");
      },
      () => ran.push(3),
    ],
    (err) => faults.push(err.message),
  );
  assert.deepEqual(ran, [1, 3]);
  assert.deepEqual(faults, ["x"]);
});
