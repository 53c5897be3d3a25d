// Web pages that exercise the frontend's browser: pop-ups, printing, an
// upload form, and downloads of every kind the browser must handle (named,
// "zqf", quoted and encoded names, a name with folders, no name at all, a
// large body, and a connection cut in mid-download).
#include "http_pattern.h"
#include "sim_handler.h"

namespace {

using zqsim::HttpRequest;
using zqsim::HttpResponse;
using zqsim::Knobs;
using zqsim::SharedState;

// Title and body go into the page as they are, so a caller must escape text that came from a
// request, as "upload_done" does.
HttpResponse html(const QByteArray &title, const QByteArray &body)
{
    HttpResponse r;
    r.body = "<html><head><title>" + title + "</title></head><body>" + body
        + "<p><a id=\"back\" href=\"javascript:history.back()\">back</a></p></body></html>";
    return r;
}

// An empty disposition leaves the header out altogether, which is how "download/noname" offers a
// file without a name.
HttpResponse download(const QByteArray &type, const QByteArray &disposition, const QByteArray &body)
{
    HttpResponse r;
    r.contentType = type;
    r.body = body;
    if (!disposition.isEmpty())
        r.headers.append({ "Content-Disposition", disposition });
    return r;
}

} // namespace

// Every download, for people looking at the simulator in a browser.
ZQSIM_REGISTER_PAGE("downloads", [](const HttpRequest &, SharedState &, const Knobs &) {
    QByteArray links;
    // Each name serves as the link's id, its text and the last part of its address, so it must
    // match a "download/<name>" page registered below. A new download needs an entry here as well.
    for (const char *name : { "report.pdf", "config.zqf", "quoted", "encoded", "path", "noname", "large", "cut" })
        links += QByteArray("<li><a id=\"") + name + "\" href=\"/download/" + name + "\">" + name + "</a></li>";
    return html("Downloads", "<ul>" + links + "</ul>");
});

ZQSIM_REGISTER_PAGE("download/report.pdf", [](const HttpRequest &, SharedState &, const Knobs &) {
    return download("application/pdf", "attachment; filename=\"report.pdf\"", "%PDF-1.4\n% simulated report\n%%EOF\n");
});
// The file name is a bare token here, while "report.pdf" has it in quotes.
ZQSIM_REGISTER_PAGE("download/config.zqf", [](const HttpRequest &, SharedState &, const Knobs &) {
    return download("application/octet-stream", "attachment; filename=config.zqf", "ZQF\x01config");
});
// The name decodes to my "best"; list.tar.gz, so a client must undo the backslashes and must not
// split at the semicolon inside the quotes. The size parameter after it is the body's true length,
// 9 bytes.
ZQSIM_REGISTER_PAGE("download/quoted", [](const HttpRequest &, SharedState &, const Knobs &) {
    return download(
        "application/octet-stream", "attachment; filename=\"my \\\"best\\\"; list.tar.gz\"; size=9", "tar bytes");
});
// Gives both forms of the name. A client that knows the extended form takes filename*,
// percent-decoded as UTF-8 to "résumé one.txt"; others fall back to "fallback.txt".
ZQSIM_REGISTER_PAGE("download/encoded", [](const HttpRequest &, SharedState &, const Knobs &) {
    return download("application/octet-stream",
        "attachment; filename=\"fallback.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9%20one.txt", "resume");
});
// Joined unchanged to a download folder, this name would lead out of it; its last component alone
// is "evil.pdf".
ZQSIM_REGISTER_PAGE("download/path", [](const HttpRequest &, SharedState &, const Knobs &) {
    return download(
        "application/octet-stream", "attachment; filename=\"../../.config/autostart/evil.pdf\"", "%PDF-1.4 evil");
});
ZQSIM_REGISTER_PAGE("download/noname", [](const HttpRequest &, SharedState &, const Knobs &) {
    return download("application/octet-stream", QByteArray(), "no name at all");
});
// 6 MiB, or 6291456 bytes. A test can call bodyPattern() with the same size and compare, since the
// sequence has a fixed start.
ZQSIM_REGISTER_PAGE("download/large", [](const HttpRequest &, SharedState &, const Knobs &) {
    return download("application/octet-stream", "attachment; filename=large.bin", zqsim::bodyPattern(6 * 1024 * 1024));
});
// cutAfter is 102400 against a body of 409600 bytes, so the limit lies at a quarter of it. What
// arrives can be compared with the start of the same pattern.
ZQSIM_REGISTER_PAGE("download/cut", [](const HttpRequest &, SharedState &, const Knobs &) {
    HttpResponse r = download("application/pdf", "attachment; filename=cut.pdf", zqsim::bodyPattern(400 * 1024));
    r.cutAfter = 100 * 1024;
    return r;
});

// Opens pop-ups: a link with a target and a script call.
ZQSIM_REGISTER_PAGE("popup", [](const HttpRequest &, SharedState &, const Knobs &) {
    // The link is a block element because width and height have no effect on an inline one. The
    // script names its window "child", so a second click reuses that window while it is open,
    // whereas "_blank" asks for a new one.
    return html("Pop-up opener",
        "<a id=\"open\" href=\"/popup_child\" target=\"_blank\" style=\"display:block;width:300px;"
        "height:60px\">open the pop-up</a>"
        "<button id=\"script\" onclick=\"window.open('/popup_child','child')\">by script</button>");
});
ZQSIM_REGISTER_PAGE("popup_child", [](const HttpRequest &, SharedState &, const Knobs &) {
    return html("Pop-up child",
        "<a id=\"dl\" href=\"/download/report.pdf\" style=\"display:block;width:300px;height:60px\">"
        "report</a><button onclick=\"window.print()\">print</button>");
});

// Asks to print.
ZQSIM_REGISTER_PAGE("print", [](const HttpRequest &, SharedState &, const Knobs &) {
    // Printing starts on the click, not when the page loads.
    return html("Print me", "<p>printable</p><button id=\"print\" onclick=\"window.print()\">print</button>");
});

// A file upload form; the posted form lands in the transcript's counterpart,
// the shared state, and is echoed back.
ZQSIM_REGISTER_PAGE("upload", [](const HttpRequest &, SharedState &, const Knobs &) {
    // The multipart encoding is what makes a browser send the file's content; the default form
    // encoding would send just its name.
    return html("Upload",
        "<form id=\"form\" method=\"post\" action=\"/upload_done\" enctype=\"multipart/form-data\">"
        "<input id=\"file\" type=\"file\" name=\"file\" style=\"width:300px;height:40px\">"
        "<input type=\"submit\" value=\"send\"></form>");
});
ZQSIM_REGISTER_PAGE("upload_done", [](const HttpRequest &req, SharedState &state, const Knobs &) {
    // Keeps the raw request body, with the multipart boundaries and part headers, and replaces the
    // previous upload.
    state.extra.insert(QStringLiteral("last_upload"), req.body);
    const int at = req.body.indexOf("filename=\"");
    // The 10 is the length of the searched text filename=" with its quote. With a.txt found at 50,
    // the name starts at 60, the closing quote is at 65, and 65 - 50 - 10 gives 5 characters.
    const QByteArray name = at < 0 ? QByteArray() : req.body.mid(at + 10, req.body.indexOf('"', at + 10) - at - 10);
    // The size shown is that of the whole body, so it is larger than the uploaded file.
    return html("Uploaded",
        "<p id=\"name\">" + QString::fromUtf8(name).toHtmlEscaped().toUtf8() + "</p><p id=\"size\">"
            + QByteArray::number(req.body.size()) + "</p>");
});
