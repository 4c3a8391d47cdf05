#pragma once
// The desktop page's media commands, each answering the page's reply object ("responseInfo"):
//   1  preview the chosen files          68 choose the external player
//   69 check a player path               70 play device videos with the player the device names
// The desktop page's command dispatcher calls these and sends what they answer.
#include <nlohmann/json.hpp>

#include <functional>

namespace zm::media {

using json = nlohmann::ordered_json;
using PageReply = std::function<void(const json& responseInfo)>;

void previewCommand(const json& requestInfo, PageReply reply);
void choosePlayerCommand(const json& requestInfo, PageReply reply);
void checkPlayerCommand(const json& requestInfo, PageReply reply);
void playWithConfiguredPlayerCommand(const json& requestInfo, PageReply reply);

}  // namespace zm::media
