import QtQuick

Item {
    id: searchBox

    signal accepted(string url)

    property string searchBoxFont: ""
    // The prompt goes on the first focus and never comes back.
    property bool promptShown: true

    width: 250
    height: 25

    Image {
        id: leftPiece
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        source: "./../Images/TitleBar/search_box_l.png"
    }
    Image {
        anchors { left: leftPiece.right; right: parent.right; verticalCenter: parent.verticalCenter }
        source: "./../Images/TitleBar/search_box_m.png"
    }
    Image {
        anchors { left: parent.right; verticalCenter: parent.verticalCenter }
        source: "./../Images/TitleBar/search_box_r.png"
    }
    Image {
        id: icon
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        source: "./../Images/TitleBar/search_icon.png"
    }

    TextInput {
        id: input
        objectName: "searchInput"
        anchors { left: icon.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
        width: 200
        height: 14
        clip: true
        maximumLength: 50
        selectByMouse: true
        text: qsTr("搜索")
        color: "lightgray"
        font.family: searchBox.searchBoxFont
        font.pixelSize: 14
        verticalAlignment: TextInput.AlignVCenter
        onActiveFocusChanged: {
            if (activeFocus && searchBox.promptShown) {
                searchBox.promptShown = false
                text = ""
                color = "#827874"
            }
        }
        onAccepted: searchBox.accepted(window.storeWebBase + "/SearchResult.aspx?SearchKey="
                                       + webWidget.toPercentEncode(text) + "&category=all")
    }
}
