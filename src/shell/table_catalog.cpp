// Cosmetics catalogue and assets (bodies in src/catalog): their rows of the command table.
#include "catalog/assets.hpp"
#include "catalog/catalogue.hpp"
#include "catalog/logos.hpp"
#include "shell/table.hpp"

namespace pw::shell {

std::vector<Command> catalog_commands() {
    return {
        {"get_customization_data", kAsync, {},
         [](const Args&) { return catalog::get_customization_data(); }},
        {"get_asset_base64", kAsync, {{"appHandle", K::AppHandle}, {"assetType", K::Text}, {"assetId", K::I32}},
         [](const Args& a) { return catalog::get_asset_base64(a.app(), a.text(1), a.i32(2)); }},
        {"get_auth_logo_base64", kAsync, {{"appHandle", K::AppHandle}},
         [](const Args& a) { return catalog::get_auth_logo_base64(a.app()); }},
        {"get_main_logo_base64", kAsync, {{"appHandle", K::AppHandle}},
         [](const Args& a) { return catalog::get_main_logo_base64(a.app()); }},
    };
}

}  // namespace pw::shell
