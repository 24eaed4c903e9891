// Online services (bodies in src/online): their rows of the command table.
#include "shell/table.hpp"

#include "online/online.hpp"

namespace pw::shell {

std::vector<Command> online_commands() {
    using M = online::Method;
    return {
        {"login", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::login(a.api(0), a.app(), a.json(3)); }},
        {"register", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::register_user(a.api(0), *a.log(1), a.json(2)); }},
        {"heartbeat", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "heartbeat/{username}", a.text(2), &a.json(3)); }},
        {"get_servers", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "servers"); }},
        {"get_queues", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "queues"); }},
        {"poll_queue_status", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "queue/status/{username}", a.text(2)); }},
        {"join_queue", kAsync, {{"state", K::SettingsState}, {"apiState", K::ApiState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::join_queue(*a.settings(0), a.api(1), *a.log(2), a.app(), a.json(4)); }},
        {"leave_queue", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args& a) { return online::leave_queue(a.api(0), *a.log(1), a.text(2)); }},
        {"send_message", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "chat/send", std::nullopt, &a.json(2)); }},
        {"get_chat_history", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"channel", K::Text}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "chat/history/{channel}", a.text(2)); }},
        {"get_unread_dms", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "chat/unread_dms/{username}", a.text(2)); }},
        {"get_friends", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "friends/{username}/list", a.text(2)); }},
        {"add_friend", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "friends/{username}/add", a.text(2), &a.json(3)); }},
        {"respond_to_friend_request", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "friends/{username}/respond", a.text(2), &a.json(3)); }},
        {"get_party_state", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "party/{username}", a.text(2)); }},
        {"invite_to_party", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"inviterUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "party/{inviterUsername}/invite", a.text(2), &a.json(3)); }},
        {"respond_to_party_invite", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"responderUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "party/{responderUsername}/respond", a.text(2), &a.json(3)); }},
        {"leave_party", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "party/{username}/leave", a.text(2), &a.json(3)); }},
        {"kick_from_party", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"leaderUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "party/{leaderUsername}/kick", a.text(2), &a.json(3)); }},
        {"promote_leader", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"currentLeaderUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "party/{currentLeaderUsername}/promote", a.text(2), &a.json(3)); }},
        {"ready_up", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Post, "party/{username}/ready", a.text(2), &a.json(3)); }},
        {"get_online_count", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "online-count"); }},
        {"check_for_reconnect", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "user/{username}/active_match", a.text(2)); }},
        {"get_launcher_requirements", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args& a) { return online::forward(a.api(0), *a.log(1), M::Get, "launcher/requirements"); }},
        {"start_discord_link", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"payload", K::AnyJson}},
         [](const Args& a) { return online::start_discord_link(a.api(0), *a.log(1), a.json(2)); }},
        {"get_discord_status", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args& a) { return online::get_discord_status(a.api(0), *a.log(1), a.text(2)); }},
        {"update_discord_presence_in_lobby", kAsync, {{"username", K::Text}, {"discordState", K::DiscordState}, {"logState", K::LogState}},
         [](const Args& a) { return online::update_discord_presence_in_lobby(a.text(0), a.discord(1), *a.log(2)); }},
        {"clear_discord_presence", kAsync, {{"discordState", K::DiscordState}, {"logState", K::LogState}},
         [](const Args& a) { return online::clear_discord_presence(a.discord(0), *a.log(1)); }},
        {"get_api_config", kSync, {{"apiState", K::ApiState}},
         [](const Args& a) { return Outcome(online::get_api_config(a.api(0))); }},
        {"get_app_version", kSync, {{"appHandle", K::AppHandle}},
         [](const Args& a) { return Outcome(online::get_app_version(a.app())); }},
    };
}

}  // namespace pw::shell
