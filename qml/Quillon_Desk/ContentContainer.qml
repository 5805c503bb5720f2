import QtQuick
import QtQml.XmlListModel
import "./Pages"
import "./Scripts/common.js" as Common

Item {
    id: contentContainer

    signal pageChanged()

    property string containerFont: ""
    property int curPage: 0
    property bool isDeviceConnected: false
    readonly property alias feedModel: recommendedAppListModel

    width: 960
    height: 478

    function openSearchPage(url) {
        webWidget.Navigate(url)
    }

    function showDetails(url) {
        curPage = 1
        pageChanged()
        openSearchPage(url)
    }

    function getDeviceType() {
        return Common.deviceType(devInfo.devModel, devInfo.devColor)
    }

    Rectangle {
        anchors.fill: parent
        color: "#F7F7F7"
    }

    XmlListModel {
        id: recommendedAppListModel
        objectName: "recommendedAppListModel"
        source: window.storeApiBase + "/API/ZEZuzRecommend.aspx"
        query: "/AppItems/AppItem"

        XmlListModelRole { name: "appId"; elementName: "ID" }
        XmlListModelRole { name: "name"; elementName: "Name" }
        XmlListModelRole { name: "version"; elementName: "Version" }
        XmlListModelRole { name: "size"; elementName: "Size" }
        XmlListModelRole { name: "description"; elementName: "ChineseDescription" }
        XmlListModelRole { name: "icon"; elementName: "IconUrl" }
        XmlListModelRole { name: "category"; elementName: "CategoryEnglishName" }
        XmlListModelRole { name: "downloadUrl"; elementName: "DownloadUrl" }
        XmlListModelRole { name: "time"; elementName: "ModifiTime" }

        onStatusChanged: {
            if (status === XmlListModel.Ready) {
                disconnectPage.setRecommendedApps(recommendedAppListModel)
                connectedPage.setRecommendedApps(recommendedAppListModel)
            }
        }
    }

    DisconnectPage {
        id: disconnectPage
        objectName: "disconnectPage"
        anchors.centerIn: parent
        visible: contentContainer.curPage === 0 && !contentContainer.isDeviceConnected
        pageFont: contentContainer.containerFont
        onAppDetailsClicked: (url) => contentContainer.showDetails(url)
    }

    ConnectedPage {
        id: connectedPage
        objectName: "connectedPage"
        // Its band runs across the whole window and its panel stays centred above it.
        anchors.fill: parent
        visible: contentContainer.curPage === 0 && contentContainer.isDeviceConnected
        pageFont: contentContainer.containerFont
        deviceType: contentContainer.getDeviceType()
        onAppDetailsClicked: (url) => contentContainer.showDetails(url)
    }

    // Made when first shown, then kept, like the app manager page below. Until then the store
    // browser, a widget over the window, stays hidden: it would cover the welcome page.
    Loader {
        id: downloadCenterPage
        objectName: "downloadCenterPage"
        anchors.fill: parent
        visible: contentContainer.curPage === 1
        active: false
        onVisibleChanged: if (visible) active = true
        sourceComponent: DownloadCenterPage {
            pageFont: contentContainer.containerFont
        }
        Component.onCompleted: webWidget.changeVisible(false)
    }

    // Made when first shown, then kept: a start does not pay for its three lists.
    Loader {
        id: appManagerPage
        objectName: "appManagerPage"
        anchors.fill: parent
        visible: contentContainer.curPage === 2
        active: false
        onVisibleChanged: if (visible) active = true
        sourceComponent: AppManagerPage {
            pageFont: contentContainer.containerFont
        }
    }
}
