// The page's regions drawn one by one, each on its own: a region whose view throws is drawn
// again from the last state it drew without fault (so it shows that, whole, and not a half
// drawing), the regions after it are drawn as ever, and each cause is written to the console
// once, not once a frame.

export type Region<S> = readonly [name: string, draw: (s: S) => void];

/** How many causes are remembered as written before the memory starts anew. */
const CAUSES_KEPT = 200;

function causeOf(name: string, err: unknown): string {
  const text = err instanceof Error ? `${err.name}: ${err.message}` : String(err);
  return `${name}: ${text}`;
}

/** A drawing of all `regions` from one state; `report` writes a region's fault. */
export function regionsDrawing<S>(regions: readonly Region<S>[], report: (cause: string, err: unknown) => void = (cause, err) => console.error(`Failed to draw ${cause}`, err)): (s: S) => void {
  const good = new Map<string, S>();
  const written = new Set<string>();
  const fault = (name: string, err: unknown) => {
    const cause = causeOf(name, err);
    if (written.has(cause)) return;
    if (written.size >= CAUSES_KEPT) written.clear();
    written.add(cause);
    report(cause, err);
  };
  return (s) => {
    for (const [name, draw] of regions) {
      try {
        draw(s);
        good.set(name, s);
      } catch (err) {
        fault(name, err);
        if (!good.has(name)) continue;
        try {
          draw(good.get(name)!);
        } catch (again) {
          fault(name, again);
        }
      }
    }
  };
}

/** Runs each of `fns`; one that throws is reported and the others run all the same. */
export function runEach(fns: readonly (() => void)[], report: (err: unknown) => void = (err) => console.error("Failed after a drawing:", err)): void {
  for (const fn of fns) {
    try {
      fn();
    } catch (err) {
      report(err);
    }
  }
}
