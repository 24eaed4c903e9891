// The sign-in screen's card: the sign-in form and the registration form, one at a time, with
// their error and success lines and busy buttons. The fields are the player's: the page reads
// them at a submit and draws a password field anew (empty) when the typed password is forgotten.
import { LoaderCircle, ShieldCheck, UserPlus } from "lucide";
import { dispatch, type State } from "../store";
import { html, icon, guard, keyed, render, byId, type IconNode } from "../view";

// A line's element is drawn anew whenever a line is set, so each text gets a fresh element.
let lines = 0;
function line(id: string, cls: string, text: string | null) {
  return keyed(lines, html`<p id=${id} class="${cls} ${text ? "" : "hidden"}">${text ?? ""}</p>`);
}

function submitButton(id: string, busy: boolean, node: IconNode, label: string, busyLabel: string) {
  return html`<button id=${id} type="submit" class="btn btn-gold w-full" ?disabled=${busy}>
    ${busy ? icon(LoaderCircle, "h-5 w-5", true) : icon(node, "h-5 w-5")}<span>${busy ? busyLabel : label}</span>
  </button>`;
}

function fields(form: HTMLFormElement, prefix: string): [string, string] {
  const name = form.querySelector<HTMLInputElement>(`#${prefix}-username`)?.value ?? "";
  const password = form.querySelector<HTMLInputElement>(`#${prefix}-password`)?.value ?? "";
  return [name, password];
}

function onLogin(e: SubmitEvent): void {
  e.preventDefault();
  const [username, password] = fields(e.currentTarget as HTMLFormElement, "login");
  dispatch({ type: "signIn/submit", username, password });
}

function onRegister(e: SubmitEvent): void {
  e.preventDefault();
  const [username, password] = fields(e.currentTarget as HTMLFormElement, "register");
  dispatch({ type: "register/submit", username, password });
}

let focused = 0;

export function renderSignIn(s: State): void {
  const a = s.auth;
  const register = a.form === "register";
  lines = a.lines;
  render(
    guard([a], () => html`<form id="login-form" class="${register ? "hidden" : "flex"} flex-col gap-4" @submit=${onLogin}>
        <h2 class="text-center text-2xl font-bold text-realm-gold">Welcome Back</h2>
        <input id="login-username" type="text" placeholder="Username" required autocomplete="username" class="field" />
        ${keyed(a.loginPasswordDrawn, html`<input id="login-password" type="password" placeholder="Password" required autocomplete="current-password" class="field" />`)}
        ${line("login-error", "form-error", a.loginError)}
        ${submitButton("login-submit", a.loginBusy, ShieldCheck, "Sign In", "Signing In...")}
        <p class="text-center text-sm text-realm-text-dim">Don't have an account?
          <button id="show-register-button" type="button" class="link-button" @click=${() => dispatch({ type: "auth/showForm", form: "register" })}>Create one here</button></p>
      </form>
      <form id="register-form" class="${register ? "flex" : "hidden"} flex-col gap-4" @submit=${onRegister}>
        <h2 class="text-center text-2xl font-bold text-realm-gold">Join the Realm</h2>
        <input id="register-username" type="text" placeholder="Choose Username" required autocomplete="username" class="field" />
        ${keyed(a.registerPasswordDrawn, html`<input id="register-password" type="password" placeholder="Create Password" required autocomplete="new-password" class="field" />`)}
        ${line("register-error", "form-error", a.registerError)}
        ${line("register-success", "form-success", a.registerSuccess)}
        ${submitButton("register-submit", a.registerBusy, UserPlus, "Create Account", "Creating Account...")}
        <p class="text-center text-sm text-realm-text-dim">Already have an account?
          <button id="show-login-button" type="button" class="link-button" @click=${() => dispatch({ type: "auth/showForm", form: "login" })}>Sign in here</button></p>
      </form>`),
    byId("auth-card"),
  );
  // The user name of the form in front takes the focus when the state asks for it.
  if (a.focusName !== focused) {
    focused = a.focusName;
    if (!s.isLoggedIn && !s.discord.shown) byId<HTMLInputElement>(register ? "register-username" : "login-username").focus();
  }
}
