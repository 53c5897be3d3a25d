// Web user interface pages: "zqset" and "miniset", served only to a session
// whose check was answered valid (query key ZQSID).
#include "sim_handler.h"

namespace {

// Where a person trying the frontend can exercise its browser.
QByteArray browserLinks()
{
    return "<ul id=\"tries\"><li><a href=\"/downloads\">Downloads</a></li>"
           "<li><a href=\"/popup\">Pop-up windows</a></li><li><a href=\"/print\">Printing</a></li>"
           "<li><a href=\"/upload\">Upload</a></li></ul>";
}

zqsim::HttpResponse sessionPage(const QString &title, const zqsim::HttpRequest &req, zqsim::SharedState &state)
{
    zqsim::HttpResponse resp;
    const auto it = state.sessions.constFind(req.query.value(QStringLiteral("ZQSID")));
    if (it == state.sessions.constEnd() || !it->checked) {
        resp.status = 403;
        resp.body = "<html><head><title>Forbidden</title></head><body>invalid session</body></html>";
        return resp;
    }
    resp.body = "<html><head><title>" + title.toUtf8() + "</title></head><body><h1>" + title.toUtf8()
        + "</h1><p id=\"user\">" + it->vars.value(QStringLiteral("user")).toHtmlEscaped().toUtf8() + "</p>"
        + browserLinks() + "</body></html>";
    return resp;
}

} // namespace

ZQSIM_REGISTER_PAGE("zqset", [](const zqsim::HttpRequest &req, zqsim::SharedState &st, const zqsim::Knobs &) {
    return sessionPage(QStringLiteral("ZQ Set"), req, st);
});
ZQSIM_REGISTER_PAGE("miniset", [](const zqsim::HttpRequest &req, zqsim::SharedState &st, const zqsim::Knobs &) {
    return sessionPage(QStringLiteral("ZQ Mini Set"), req, st);
});
