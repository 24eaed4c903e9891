// The native dialogs every flow uses (message, question, folder picker), and two small helpers
// of the sequences: a timer to race a call against, and an error's text.
import { dialog, type DialogKind } from "../bridge";

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}

/** The message box; the options may be a bare title. Resolves when the user closes it. */
export async function showMessage(text: string, options: MessageOptions | string = {}): Promise<void> {
  const o = typeof options === "string" ? { title: options } : options;
  const args: MessageOptions = {};
  if (o.title !== undefined) args.title = o.title;
  if (o.kind !== undefined) args.kind = o.kind;
  if (o.okLabel !== undefined) args.okLabel = o.okLabel;
  await dialog.message(text, args);
}

export interface QuestionOptions {
  title?: string;
  kind?: DialogKind;
  yesLabel?: string;
  noLabel?: string;
}

/** The yes/no question box; resolves true for yes. */
export async function askQuestion(text: string, options: QuestionOptions = {}): Promise<boolean> {
  const args: { title?: string; kind?: DialogKind; okLabel?: string; cancelLabel?: string } = {};
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  if (options.yesLabel !== undefined) args.okLabel = options.yesLabel;
  if (options.noLabel !== undefined) args.cancelLabel = options.noLabel;
  return (await dialog.ask(text, args)) === true;
}

/** The folder picker: one folder; resolves with its path or null. */
export async function pickFolder(options: { title?: string; defaultPath?: string } = {}): Promise<string | null> {
  const picked = await dialog.open({ ...options, directory: true, multiple: false });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked ?? null;
}

/** A promise that fails with `code` after `ms` milliseconds, for racing a call. */
export function timeout(ms: number, code: string): Promise<never> {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(code)), ms));
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
