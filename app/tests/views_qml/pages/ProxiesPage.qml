SamplePage {
    objectName: "proxies"
    title: "Proxies"
}
