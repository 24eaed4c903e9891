// Online services (bodies in src/online): their rows of the command table.
#include "online/online.hpp"
#include "shell/table.hpp"

namespace pw::shell {

// M is short for online::Method, so each forward call names its HTTP method as M::Get or M::Post.
std::vector<Command> online_commands() {
    using M = online::Method;
    // All rows except the last two are asynchronous. Most call online::forward with the API and
    // log states, a method and a path template. Then comes optionally one text value and
    // optionally the payload's address. The placeholder in each template carries the same name as
    // the row's text key, as in "party/{inviterUsername}/invite" with the inviterUsername key. The
    // remaining rows call dedicated online bodies.
    return {
        row("login", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::AppHandle>("appHandle"),
            arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& /*log*/, App& app,
                   const Json& payload) { return online::login(*api, app, payload); }),
        row("register", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log, const Json& payload) {
                // The command is named "register", but register is a reserved word in C++, so the
                // body is register_user.
                return online::register_user(*api, *log, payload);
            }),
        row("heartbeat", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::Text>("username"),
            arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username, const Json& payload) {
                // The heartbeat posts with both a username for the template and the payload's
                // address.
                return online::forward(*api, *log, M::Post, "heartbeat/{username}", username, &payload);
            }),
        row("get_servers", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log) {
                // With no text key and no payload, forward gets only the method and the fixed
                // path.
                return online::forward(*api, *log, M::Get, "servers");
            }),
        row("get_queues", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log) {
                // The queue list is another fixed-path GET with no extra values.
                return online::forward(*api, *log, M::Get, "queues");
            }),
        row("poll_queue_status", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("username"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username) {
                // A GET with one text key. The username is the only value given for the
                // "{username}" placeholder, and no payload pointer follows.
                return online::forward(*api, *log, M::Get, "queue/status/{username}", username);
            }),
        row("join_queue", kAsync, arg<K::SettingsState>("state"), arg<K::ApiState>("apiState"),
            arg<K::LogState>("logState"), arg<K::AppHandle>("appHandle"), arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<SettingsState>& state, const std::shared_ptr<ApiState>& api,
                   const std::shared_ptr<LogState>& log, App& app,
                   const Json& payload) { return online::join_queue(*state, *api, *log, app, payload); }),
        row("leave_queue", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::Text>("username"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username) { return online::leave_queue(*api, *log, username); }),
        row("send_message", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log, const Json& payload) {
                // std::nullopt fills the text slot, because the path has no placeholder, so that
                // the payload pointer can still follow in its position.
                return online::forward(*api, *log, M::Post, "chat/send", std::nullopt, &payload);
            }),
        row("get_chat_history", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("channel"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& channel) {
                // The channel key is the value for "{channel}", and the request carries no body.
                return online::forward(*api, *log, M::Get, "chat/history/{channel}", channel);
            }),
        row("get_unread_dms", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("username"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username) {
                // Unread direct messages use the same one-key GET shape with the username.
                return online::forward(*api, *log, M::Get, "chat/unread_dms/{username}", username);
            }),
        row("get_friends", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::Text>("username"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username) {
                // The friend list path puts the username in the middle: "friends/{username}/list".
                return online::forward(*api, *log, M::Get, "friends/{username}/list", username);
            }),
        row("add_friend", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::Text>("username"),
            arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username, const Json& payload) {
                // The add and respond friend rows post the payload along with the username.
                return online::forward(*api, *log, M::Post, "friends/{username}/add", username, &payload);
            }),
        row("respond_to_friend_request", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("username"), arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username, const Json& payload) {
                // Same shape as add_friend, on the ".../respond" path.
                return online::forward(*api, *log, M::Post, "friends/{username}/respond", username, &payload);
            }),
        row("get_party_state", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("username"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username) {
                // The party state is a GET keyed by username, with no body.
                return online::forward(*api, *log, M::Get, "party/{username}", username);
            }),
        row("invite_to_party", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("inviterUsername"), arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& inviter_username, const Json& payload) {
                // The key here is inviterUsername, not username, and the template's placeholder
                // uses that name too.
                return online::forward(*api, *log, M::Post, "party/{inviterUsername}/invite", inviter_username,
                                       &payload);
            }),
        row("respond_to_party_invite", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("responderUsername"), arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& responder_username, const Json& payload) {
                // The responder's name fills the "{responderUsername}" placeholder. The invite
                // answer travels in the payload.
                return online::forward(*api, *log, M::Post, "party/{responderUsername}/respond", responder_username,
                                       &payload);
            }),
        row("leave_party", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::Text>("username"),
            arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username, const Json& payload) {
                // Leaving a party still posts a payload next to the username.
                return online::forward(*api, *log, M::Post, "party/{username}/leave", username, &payload);
            }),
        row("kick_from_party", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("leaderUsername"), arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& leader_username, const Json& payload) {
                // Kicking is addressed by the leader's name. The member to kick can only be in the
                // payload.
                return online::forward(*api, *log, M::Post, "party/{leaderUsername}/kick", leader_username, &payload);
            }),
        row("promote_leader", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("currentLeaderUsername"), arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& current_leader_username, const Json& payload) {
                // Promotion is addressed by the current leader's name under its own key and
                // placeholder.
                return online::forward(*api, *log, M::Post, "party/{currentLeaderUsername}/promote",
                                       current_leader_username, &payload);
            }),
        row("ready_up", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::Text>("username"),
            arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username, const Json& payload) {
                // ready_up posts to the same party path family as leave_party, on ".../ready".
                return online::forward(*api, *log, M::Post, "party/{username}/ready", username, &payload);
            }),
        row("get_online_count", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log) {
                // The online count is a fixed-path GET with no values.
                return online::forward(*api, *log, M::Get, "online-count");
            }),
        row("check_for_reconnect", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("username"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username) {
                // check_for_reconnect asks the "user/{username}/active_match" path. The command
                // name and the path differ.
                return online::forward(*api, *log, M::Get, "user/{username}/active_match", username);
            }),
        row("get_launcher_requirements", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log) {
                // Launcher requirements are fetched by a fixed-path GET.
                return online::forward(*api, *log, M::Get, "launcher/requirements");
            }),
        row("start_discord_link", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::AnyJson>("payload"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log, const Json& payload) {
                // start_discord_link goes to a dedicated body with the payload, not through
                // forward.
                return online::start_discord_link(*api, *log, payload);
            }),
        row("get_discord_status", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("username"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username) { return online::get_discord_status(*api, *log, username); }),
        row("update_discord_presence_in_lobby", kAsync, arg<K::Text>("username"), arg<K::DiscordState>("discordState"),
            arg<K::LogState>("logState"))
            .to([](const std::string& username, const std::shared_ptr<DiscordRpcState>& discord,
                   const std::shared_ptr<LogState>& log) {
                // This row takes no ApiState. Its keys are the username, the Discord state (a
                // DiscordRpcState) and the log, in that order.
                return online::update_discord_presence_in_lobby(username, *discord, *log);
            }),
        row("clear_discord_presence", kAsync, arg<K::DiscordState>("discordState"), arg<K::LogState>("logState"))
            .to([](const std::shared_ptr<DiscordRpcState>& discord, const std::shared_ptr<LogState>& log) {
                // Clearing presence needs only the Discord and log states.
                return online::clear_discord_presence(*discord, *log);
            }),
        row("get_api_config", kSync, arg<K::ApiState>("apiState")).to([](const std::shared_ptr<ApiState>& api) {
            // The lambda wraps get_api_config's value in Outcome explicitly before returning it.
            return Outcome(online::get_api_config(*api));
        }),
        row("get_app_version", kSync, arg<K::AppHandle>("appHandle")).to([](App& app) {
            // The app version is likewise wrapped in Outcome. The row needs only the app handle.
            return Outcome(online::get_app_version(app));
        }),
    };
}

}  // namespace pw::shell
