SamplePage {
    objectName: "logs"
    title: "Logs"
}
