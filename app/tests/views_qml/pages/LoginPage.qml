SamplePage {
    objectName: "login"
    title: "Login"
}
