// Cosmetics catalogue and assets (bodies in src/catalog): their rows of the command table.
#include "catalog/assets.hpp"
#include "catalog/catalogue.hpp"
#include "catalog/logos.hpp"
#include "shell/table.hpp"

namespace pw::shell {

// The four catalogue rows are all asynchronous. The three that need the app handle bind with
// to_blocking, while get_customization_data takes no keys and binds with plain to.
std::vector<Command> catalog_commands() {
    return {
        row("get_customization_data", kAsync).to([]() { return catalog::get_customization_data(); }),
        row("get_asset_base64", kAsync, arg<K::AppHandle>("appHandle"), arg<K::Text>("assetType"),
            arg<K::I32>("assetId"))
            .to_blocking([](App& app, const std::string& asset_type, std::int32_t asset_id) {
                // The row's keys are extracted as appHandle, assetType, assetId. The lambda
                // receives them in that order, as App&, a string and an int32.
                return catalog::get_asset_base64(app, asset_type, asset_id);
            }),
        row("get_auth_logo_base64", kAsync, arg<K::AppHandle>("appHandle")).to_blocking([](App& app) {
            // Each logo row carries only the app handle key and passes the App straight to its
            // catalog body.
            return catalog::get_auth_logo_base64(app);
        }),
        row("get_main_logo_base64", kAsync, arg<K::AppHandle>("appHandle")).to_blocking([](App& app) {
            return catalog::get_main_logo_base64(app);
        }),
    };
}

}  // namespace pw::shell
