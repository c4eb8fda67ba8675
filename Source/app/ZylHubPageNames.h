#pragma once

/** The names of the hub's pages. Each page takes its page name as its component name, so the
    layout can go back to the page below the top by asking for that page's name; the values equal
    the constants' own names. */
inline constexpr const char* ZylHubPageNameStart = "ZylHubPageNameStart";
inline constexpr const char* ZylHubPageNameProductList = "ZylHubPageNameProductList";
inline constexpr const char* ZylHubPageNameAppNewVersion = "ZylHubPageNameAppNewVersion";
inline constexpr const char* ZylHubPageNameNoInternetConnection = "ZylHubPageNameNoInternetConnection";
