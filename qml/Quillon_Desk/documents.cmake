# Documents of the root folder of qrc:/qml/Quillon_Desk/, one per line.
list(APPEND QUILLON_QML_DOCUMENTS
  Quillon_Desk/main.qml
  Quillon_Desk/MessageBox.qml
  Quillon_Desk/MenuBar.qml
  Quillon_Desk/TitleBar.qml
  Quillon_Desk/ContentContainer.qml
  Quillon_Desk/StatusBar.qml
  Quillon_Desk/MultiInstaller.qml
  Quillon_Desk/SingleInstaller.qml
  Quillon_Desk/AboutDialog.qml
  Quillon_Desk/CloseDialog.qml
  Quillon_Desk/UpdateDialog.qml
  Quillon_Desk/SettingDialog.qml
)
