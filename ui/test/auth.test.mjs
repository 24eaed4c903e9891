// The sign-in side's texts: the error line for failed calls and refused replies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const t = await load("rules/auth-text.ts");

test("a failed call's error line: time-out, unreachable backend, anything else", () => {
  const cases = [
    ["LOGIN_TIMEOUT", "Login timed out. Please check your connection and try again."],
    // The native client's texts for a request that got no answer (refused, cut, timed out).
    ["error sending request for url (http://127.0.0.1:8080/api/auth/login)", "Unable to connect to login server. Please try again later."],
    ["error sending request for url (https://backend.example/api/auth/login)", "Unable to connect to login server. Please try again later."],
    ["Failed to fetch", "Unable to connect to login server. Please try again later."],
    // An answer that came but could not be read is not a connection problem.
    ["error decoding response body", "Error: error decoding response body"],
    ["builder error", "Error: builder error"],
    ["REGISTER_TIMEOUT", "Error: REGISTER_TIMEOUT"],
    ["", "Error: "],
  ];
  for (const [text, line] of cases) assert.equal(t.failureText(text, "LOGIN_TIMEOUT", "Login", "login"), line, text);
  assert.equal(
    t.failureText("error sending request for url (http://127.0.0.1:1/api/auth/register)", "REGISTER_TIMEOUT", "Registration", "registration"),
    "Unable to connect to registration server. Please try again later.",
  );
});

test("a refusal shows its message only when it is a text", () => {
  const cases = [
    [{ success: false, message: "Invalid username or password." }, "Invalid username or password."],
    [{ success: false, message: { detail: "nope" } }, "Login failed."],
    [{ success: false, message: ["a", "b"] }, "Login failed."],
    [{ success: false, message: 42 }, "Login failed."],
    [{ success: false, message: null }, "Login failed."],
    [{ success: false, message: "" }, "Login failed."],
    [{ success: false }, "Login failed."],
    [null, "Login failed."],
    ["refused", "Login failed."],
  ];
  for (const [reply, line] of cases) assert.equal(t.refusalText(reply, "Login failed."), line, JSON.stringify(reply));
});

test("reply members read as text: texts and numbers, nothing else", () => {
  const reply = { a: "0.9.1", b: 1, c: { v: 1 }, d: null, e: [1], f: true, g: Number.NaN };
  assert.deepEqual(
    ["a", "b", "c", "d", "e", "f", "g", "missing"].map((k) => t.replyText(reply, k)),
    ["0.9.1", "1", "", "", "", "", "", ""],
  );
  assert.equal(t.replyText(null, "a"), "");
  assert.equal(t.replyText("text", "length"), "");
});
