// The party-invite dialog: the invite the state shows, with Accept and Decline; Escape closes it
// without an answer.
import { Check, Mail, X } from "lucide";
import { dispatch, getState, type State } from "../store";
import { readInvites } from "../rules/social";
import { byId, guard, html, icon, render, syncDialog } from "../view";

export function bindInvite(): void {
  byId<HTMLDialogElement>("party-invite-dialog").addEventListener("close", () => {
    if (getState().shownInvite !== null) dispatch({ type: "invite/closed" });
  });
}

export function renderInvite(s: State): void {
  const dialog = byId<HTMLDialogElement>("party-invite-dialog");
  const invite = s.shownInvite === null ? null : readInvites([s.shownInvite])[0];
  if (invite)
    render(
      guard([s.shownInvite], () => html`<div class="flex flex-col items-center gap-5 p-8 text-center">
        ${icon(Mail, "h-12 w-12 text-realm-gold")}
        <h2 id="party-invite-text" class="max-w-full break-words text-xl font-bold text-realm-text">${invite.inviter_username} has invited you to their party!</h2>
        <div class="flex gap-3">
          <button id="party-invite-accept" type="button" class="btn btn-green" @click=${() => dispatch({ type: "invite/answer", accept: true })}>${icon(Check, "h-5 w-5")}<span>Accept</span></button>
          <button id="party-invite-decline" type="button" class="btn btn-outline" @click=${() => dispatch({ type: "invite/answer", accept: false })}>${icon(X, "h-5 w-5")}<span>Decline</span></button>
        </div>
      </div>`),
      dialog,
    );
  syncDialog(dialog, invite !== null);
}
