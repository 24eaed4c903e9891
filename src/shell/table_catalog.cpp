// Cosmetics catalogue and assets (bodies in src/catalog): their rows of the command table.
#include "catalog/catalogue.hpp"
#include "shell/table.hpp"

namespace pw::shell {

std::vector<Command> catalog_commands() {
    return {
        {"get_customization_data", kAsync, {},
         [](const Args&) { return catalog::get_customization_data(); }},
        {"get_asset_base64", kAsync, {{"appHandle", K::AppHandle}, {"assetType", K::Text}, {"assetId", K::I32}},
         [](const Args&) { return not_available("get_asset_base64"); }},
        {"get_auth_logo_base64", kAsync, {{"appHandle", K::AppHandle}},
         [](const Args&) { return not_available("get_auth_logo_base64"); }},
        {"get_main_logo_base64", kAsync, {{"appHandle", K::AppHandle}},
         [](const Args&) { return not_available("get_main_logo_base64"); }},
    };
}

}  // namespace pw::shell
