.pragma library

// The store's category keys with the names shown and the icon bases, in the order of the
// download centre's two groups.

var softwareCategories = [
    ["所有", "soft.all", ""],
    ["商业", "soft.business", "commerce"],
    ["天气", "soft.weather", "weather"],
    ["工具", "soft.utilities", "tool"],
    ["旅行", "soft.travel", "travel"],
    ["体育", "soft.sports", "sport"],
    ["社交", "soft.socialnetworking", "social"],
    ["参考", "soft.reference", "reference"],
    ["效率", "soft.productivity", "efficient"],
    ["摄影与录像", "soft.photovideo", "photography"],
    ["新闻", "soft.news", "news"],
    ["导航", "soft.navigation", "navigator"],
    ["音乐", "soft.music", "music"],
    ["生活", "soft.lifestyle", "lifestyle"],
    ["健康健美", "soft.healthfitness", "health"],
    ["财务", "soft.finance", "finance"],
    ["娱乐", "soft.entertainment", "entertainment"],
    ["教育", "soft.education", "education"],
    ["图书", "soft.books", "books"],
    ["医疗", "soft.medical", "medical"]
]

var gameCategories = [
    ["所有", "games.all", ""],
    ["动作游戏", "games.actiongames", "act"],
    ["探险游戏", "games.adventuregames", "explore"],
    ["街机游戏", "games.arcadegames", "arc"],
    ["桌面游戏", "games.boardgames", "board"],
    ["扑克牌游戏", "games.cardgames", "poker"],
    ["娱乐场游戏", "games.casinogames", "casino"],
    ["骰子游戏", "games.dicegames", "dice"],
    ["教育游戏", "games.educationalgames", "education"],
    ["家庭游戏", "games.familygames", "family"],
    ["儿童游戏", "games.kidsgames", "child"],
    ["音乐游戏", "games.musicgames", "music"],
    ["智力游戏", "games.puzzlegames", "mental"],
    ["赛车游戏", "games.racinggames", "racing"],
    ["角色扮演游戏", "games.roleplayinggames", "rpg"],
    ["模拟游戏", "games.simulationgames", "sim"],
    ["体育游戏", "games.sportsgames", "sport"],
    ["策略游戏", "games.strategygames", "rts"],
    ["小游戏", "games.triviagames", "mini"],
    ["文字游戏", "games.wordgames", "words"]
]

var imageRoot = "./../Images/ContentPages/DownloadCenterPage/category/"

// Rows for a ListModel: name, category, iconNormal, iconHighlight, backgroundHighlight.
function rows(table, folder) {
    var out = []
    for (var i = 0; i < table.length; ++i) {
        var base = table[i][2]
        var stem = base === "" ? imageRoot + "all" : imageRoot + folder + "/" + base
        out.push({
            name: table[i][0],
            category: table[i][1],
            iconNormal: stem + ".png",
            iconHighlight: stem + "_highlight.png",
            backgroundHighlight: imageRoot + "sub_item_highlight_background.png"
        })
    }
    return out
}

// The category page of a key: "subcategroy" is the store's own spelling.
function categoryUrl(webBase, category) {
    var sub
    if (category === "soft.all")
        sub = "soft"
    else if (category === "games.all")
        sub = "games"
    else
        sub = category.replace(/^(soft|games)\./, "")
    return webBase + "/AppByCategory.aspx?subcategroy=" + sub + "&category=" + category
}

// The category parameter of a detail page: a full key stays, a bare key the tables know
// gets its group, anything else is "all".
function detailCategory(value) {
    var v = String(value === undefined || value === null ? "" : value)
    if (v.indexOf("soft.") === 0 || v.indexOf("games.") === 0)
        return v
    var tables = [softwareCategories, gameCategories]
    for (var t = 0; t < tables.length; ++t) {
        for (var i = 1; i < tables[t].length; ++i) {
            var key = tables[t][i][1]
            if (v !== "" && key.substring(key.indexOf(".") + 1) === v)
                return key
        }
    }
    return "all"
}
