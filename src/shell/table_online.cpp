// Online services (bodies in src/online): their rows of the command table.
#include "shell/table.hpp"

namespace pw::shell {

std::vector<Command> online_commands() {
    return {
        {"login", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("login"); }},
        {"register", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("register"); }},
        {"heartbeat", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("heartbeat"); }},
        {"get_servers", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("get_servers"); }},
        {"get_queues", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("get_queues"); }},
        {"poll_queue_status", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args&) { return not_available("poll_queue_status"); }},
        {"join_queue", kAsync, {{"state", K::SettingsState}, {"apiState", K::ApiState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("join_queue"); }},
        {"leave_queue", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args&) { return not_available("leave_queue"); }},
        {"send_message", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("send_message"); }},
        {"get_chat_history", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"channel", K::Text}},
         [](const Args&) { return not_available("get_chat_history"); }},
        {"get_unread_dms", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args&) { return not_available("get_unread_dms"); }},
        {"get_friends", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args&) { return not_available("get_friends"); }},
        {"add_friend", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("add_friend"); }},
        {"respond_to_friend_request", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("respond_to_friend_request"); }},
        {"get_party_state", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args&) { return not_available("get_party_state"); }},
        {"invite_to_party", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"inviterUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("invite_to_party"); }},
        {"respond_to_party_invite", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"responderUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("respond_to_party_invite"); }},
        {"leave_party", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("leave_party"); }},
        {"kick_from_party", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"leaderUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("kick_from_party"); }},
        {"promote_leader", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"currentLeaderUsername", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("promote_leader"); }},
        {"ready_up", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("ready_up"); }},
        {"get_online_count", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("get_online_count"); }},
        {"check_for_reconnect", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args&) { return not_available("check_for_reconnect"); }},
        {"get_launcher_requirements", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("get_launcher_requirements"); }},
        {"start_discord_link", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"payload", K::AnyJson}},
         [](const Args&) { return not_available("start_discord_link"); }},
        {"get_discord_status", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}},
         [](const Args&) { return not_available("get_discord_status"); }},
        {"update_discord_presence_in_lobby", kAsync, {{"username", K::Text}, {"discordState", K::DiscordState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("update_discord_presence_in_lobby"); }},
        {"clear_discord_presence", kAsync, {{"discordState", K::DiscordState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("clear_discord_presence"); }},
        {"get_api_config", kSync, {{"apiState", K::ApiState}},
         [](const Args& a) {
             // ApiConfig: the REST base as configured, and the same with ws:// and wss:// schemes.
             std::string ws = a.api(0).api_base_url;
             auto replace_all = [&ws](const std::string& from, const std::string& to) {
                 for (std::size_t i = ws.find(from); i != std::string::npos; i = ws.find(from, i + to.size()))
                     ws.replace(i, from.size(), to);
             };
             replace_all("http://", "ws://");
             replace_all("https://", "wss://");
             OJson out;
             out["http_base_url"] = a.api(0).api_base_url;
             out["ws_base_url"] = ws;
             return Outcome(to_text(out));
         }},
        {"get_app_version", kSync, {{"appHandle", K::AppHandle}},
         [](const Args& a) { return Outcome(json_string(a.app().info().version)); }},
    };
}

}  // namespace pw::shell
