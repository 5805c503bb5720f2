# Documents of Pages/, one per line.
list(APPEND QUILLON_QML_DOCUMENTS
  Quillon_Desk/Pages/AppManagerPage.qml
  Quillon_Desk/Pages/ContentPage.qml
  Quillon_Desk/Pages/DisconnectPage.qml
  Quillon_Desk/Pages/ConnectedPage.qml
  Quillon_Desk/Pages/DownloadCenterPage.qml
)
