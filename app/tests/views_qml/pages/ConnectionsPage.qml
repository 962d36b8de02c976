SamplePage {
    objectName: "connections"
    title: "Connections"
}
