# The office worker: drives one LibreOffice process through UNO on behalf of the service.
#
# Started by the service next to a LibreOffice process of its own (one user profile each, both in
# one process group). It connects to the office through the named pipe it is given, then reads one
# JSON request per line on standard input and writes one JSON answer per line on standard output:
#
#   {"op": "open", "path": "/abs/file.rtf"}                 -> {"ok": true}
#   {"op": "find", "texts": ["<a>", ...]}                   -> {"ok": true, "found": [true, ...]}
#   {"op": "replace", "pairs": [["<a>", "value"], ...]}     -> {"ok": true, "counts": [2, ...]}
#   {"op": "store", "path": "/abs/out.pdf", "format": "pdf"|"rtf"} -> {"ok": true}
#   {"op": "store", ..., "format": "pdf", "pdf": {"archive": true, "author": .., "subject": ..,
#    "quality": 95}}                                        -> {"ok": true}  (PDF/A-2b, tagged)
#   {"op": "page", "width": 21000, "height": 29700, "margin": 1000}  (1/100 mm) -> {"ok": true}
#   {"op": "append", "path": "/abs/part.rtf"}                -> {"ok": true}  (after a page break)
#   {"op": "close"}                                         -> {"ok": true}
#   {"op": "ping"}                                          -> {"ok": true}
#
# Every request carries an "id" that its answer repeats. A failure answers {"ok": false, "error":
# text}, with "fatal": true when the office itself failed. Searches ignore letter case, match
# inside words, take the texts literally and look at the document's main text only (the body and
# the tables in it; headers, footers, notes and frames are left alone). Replacement values are put
# in as plain text: nothing in them is searched again or read as markup.
#
# The worker never outlives the service: when its parent goes away, or closes the channel, it
# removes the folder and the office's pipes and kills its process group, which holds the office.

import hashlib
import json
import os
import shutil
import signal
import stat
import sys
import threading
import time


# What the service would remove after ending the processes: their folder (profile, logs, this
# script) and the office's pipes, which outlive a killed office.
def remove_traces(args):
    folder = args.get("--folder")
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
    names = []
    if args.get("--pipe"):
        names.append(args["--pipe"])
    if args.get("--profile"):
        digest = hashlib.md5(args["--profile"].encode("utf-16-le")).digest()
        names.append("SingleOfficeIPC_" + "".join("%x" % b for b in digest))
    for directory in ("/tmp", "/var/tmp"):
        for name in names:
            path = os.path.join(directory, "OSL_PIPE_%d_%s" % (os.getuid(), name))
            try:
                if stat.S_ISSOCK(os.lstat(path).st_mode):
                    os.unlink(path)
            except OSError:
                pass


# The other live processes of a process group (a killed one that nobody reaped yet is no longer
# live: it writes nothing).
def others_in_group(group):
    others = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if len(fields) > 2 and fields[0] != "Z" and int(fields[2]) == group:
            others.append(int(name))
    return others


def end_group(args):
    # The group is ours only when this worker leads it (the service starts it so, with the office
    # beside it); any other group holds processes that are not ours to end.
    group = os.getpgrp()
    ours = group > 1 and group == os.getpid()
    if ours:
        # The office first: a live office writes into its profile while the folder is removed.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            others = others_in_group(group)
            if not others:
                break
            for pid in others:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.05)
    remove_traces(args)
    if ours:
        os.killpg(group, signal.SIGKILL)
    os._exit(1)


def watch_parent(parent, args):
    while True:
        if os.getppid() != parent:
            end_group(args)
        time.sleep(0.25)


class Failure(Exception):
    pass


def uno_message(error):
    message = getattr(error, "Message", None)
    text = message if message else str(error)
    return "%s: %s" % (type(error).__name__, text) if text else type(error).__name__


# Characters with a meaning in the office's regular expressions. "<" and ">" are left alone: the
# office reads "\<" and "\>" as word boundaries.
REGEX_META = set("\\^$.|?*+()[]{}")


def literal_pattern(text):
    return "".join("\\" + c if c in REGEX_META else c for c in text)


# A text's stand-in while the values go in: characters of the private use area that the
# document must not hold and the values must not bring (both are checked).
MARK_OPEN = "\ue0a1"
MARK_CLOSE = "\ue0a2"


class Worker:
    def __init__(self, uno, desktop):
        self.uno = uno
        self.desktop = desktop
        self.doc = None

    def prop(self, name, value):
        from com.sun.star.beans import PropertyValue
        p = PropertyValue()
        p.Name = name
        p.Value = value
        return p

    def url(self, path):
        if not os.path.isabs(path):
            raise Failure("caminho não absoluto: " + path)
        return self.uno.systemPathToFileUrl(path)

    def document(self):
        if self.doc is None:
            raise Failure("nenhum documento aberto")
        return self.doc

    def close_document(self):
        doc, self.doc = self.doc, None
        if doc is not None:
            doc.close(True)

    def descriptor(self, doc, text, regex):
        d = doc.createReplaceDescriptor()
        d.SearchCaseSensitive = False
        d.SearchWords = False
        d.SearchSimilarity = False
        d.SearchRegularExpression = regex
        d.SearchString = text
        return d

    # Main text: the body with the tables in it. The body compares only ranges of its own; one
    # in a header, footer, note or frame is refused.
    def in_main_text(self, body, start, rng):
        from com.sun.star.lang import IllegalArgumentException
        try:
            body.compareRegionStarts(rng, start)
            return True
        except IllegalArgumentException:
            return False

    # Every occurrence of the texts in the main text, as (range, index of the text), all read
    # before the caller changes anything. `keys`: each text in case-folded form and its index.
    def matches(self, doc, keys, pattern):
        found = doc.findAll(self.descriptor(doc, pattern, True))
        ranges = [found.getByIndex(k) for k in range(found.getCount())]
        body = doc.getText()
        start = body.getStart()
        out = []
        for rng in ranges:
            index = keys.get(rng.getString().casefold())
            if index is not None and self.in_main_text(body, start, rng):
                out.append((rng, index))
        return out

    def op_open(self, req):
        path = req["path"]
        self.close_document()
        if not os.path.isfile(path):
            raise Failure("arquivo não encontrado: " + path)
        props = (self.prop("Hidden", True), self.prop("ReadOnly", True),
                 self.prop("MacroExecutionMode", 0), self.prop("UpdateDocMode", 0))
        doc = self.desktop.loadComponentFromURL(self.url(path), "_blank", 0, props)
        if doc is None:
            raise Failure("o processador de texto não abriu " + path)
        if not doc.supportsService("com.sun.star.text.TextDocument"):
            doc.close(True)
            raise Failure("não é um documento de texto: " + path)
        self.doc = doc
        return {}

    # The main text is the body's text, tables included.
    def op_find(self, req):
        texts = req["texts"]
        body = self.document().getText().getString().casefold()
        return {"found": [bool(t) and t.casefold() in body for t in texts]}

    # When every occurrence lies in the main text, the office replaces them itself, in two passes:
    # each text becomes a mark of its own, then each mark its value, so that no value is searched
    # for another text. Otherwise (a text also in a header, say) each occurrence of the main text
    # is replaced by itself, which costs a round trip or three per occurrence.
    def op_replace(self, req):
        pairs = req["pairs"]
        counts = [0] * len(pairs)
        keys = {}
        for index, pair in enumerate(pairs):
            if pair[0]:
                keys.setdefault(pair[0].casefold(), index)  # of equal texts the first one
        doc = self.document()
        body = doc.getText().getString()
        folded = body.casefold()
        in_main = sum(folded.count(k) for k in keys)
        if in_main == 0:
            return {"counts": counts}
        ordered = sorted(keys, key=len, reverse=True)
        pattern = "|".join(literal_pattern(pairs[keys[k]][0]) for k in ordered)
        everywhere = doc.findAll(self.descriptor(doc, pattern, True)).getCount()
        marked = (any(MARK_OPEN in p[1] or MARK_CLOSE in p[1] for p in pairs) or
                  doc.findAll(self.descriptor(doc, MARK_OPEN, False)).getCount() > 0)
        doc.lockControllers()
        try:
            if everywhere == in_main and not marked:
                marks = []
                for n, key in enumerate(ordered):
                    index = keys[key]
                    mark = MARK_OPEN + str(n) + MARK_CLOSE
                    d = self.descriptor(doc, pairs[index][0], False)
                    d.ReplaceString = mark
                    counts[index] = doc.replaceAll(d)
                    if counts[index]:
                        marks.append((mark, pairs[index][1]))
                for mark, value in marks:
                    d = self.descriptor(doc, mark, False)
                    d.ReplaceString = value
                    doc.replaceAll(d)
            else:
                for rng, index in self.matches(doc, keys, pattern):
                    rng.setString(pairs[index][1])
                    counts[index] += 1
        finally:
            doc.unlockControllers()
        return {"counts": counts}

    def op_store(self, req):
        filters = {"rtf": "Rich Text Format", "pdf": "writer_pdf_Export"}
        name = filters.get(req["format"])
        if name is None:
            raise Failure("formato desconhecido: " + str(req["format"]))
        doc = self.document()
        args = [self.prop("FilterName", name), self.prop("Overwrite", True)]
        pdf = req.get("pdf")
        if pdf and req["format"] == "pdf":
            info = doc.getDocumentProperties()
            if "author" in pdf:
                info.Author = pdf["author"]
            if "subject" in pdf:
                info.Subject = pdf["subject"]
            data = [self.prop("UseTaggedPDF", True),
                    self.prop("EmbedStandardFonts", True),
                    self.prop("ExportBookmarks", False),
                    self.prop("ExportNotes", False),
                    self.prop("Quality", int(pdf.get("quality", 90))),
                    self.prop("ReduceImageResolution", False)]
            if pdf.get("archive"):
                data.append(self.prop("SelectPdfVersion", 2))  # PDF/A-2b
            # The filter reads FilterData only as a typed sequence of PropertyValue: a plain
            # tuple reaches it as a sequence of Any and is ignored without a word.
            typed = self.uno.Any("[]com.sun.star.beans.PropertyValue", tuple(data))
            args.append(self.prop("FilterData", typed))
            self.uno.invoke(doc, "storeToURL", (self.url(req["path"]), tuple(args)))
            return {}
        doc.storeToURL(self.url(req["path"]), tuple(args))
        return {}

    # Every page style of the document gets the size and the margins (portrait).
    def op_page(self, req):
        styles = self.document().getStyleFamilies().getByName("PageStyles")
        for name in styles.getElementNames():
            style = styles.getByName(name)
            style.IsLandscape = False
            style.Width = int(req["width"])
            style.Height = int(req["height"])
            for side in ("LeftMargin", "RightMargin", "TopMargin", "BottomMargin"):
                setattr(style, side, int(req["margin"]))
        return {}

    # The RTF file goes at the end of the main text, on a page of its own.
    def op_append(self, req):
        path = req["path"]
        if not os.path.isfile(path):
            raise Failure("arquivo não encontrado: " + path)
        text = self.document().getText()
        cursor = text.createTextCursor()
        cursor.gotoEnd(False)
        from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        cursor.gotoEnd(False)
        cursor.BreakType = self.uno.Enum("com.sun.star.style.BreakType", "PAGE_BEFORE")
        cursor.insertDocumentFromURL(self.url(path), ())
        return {}

    def op_close(self, req):
        self.close_document()
        return {}

    def op_ping(self, req):
        self.desktop.getFrames().getCount()  # a round trip to the office
        return {}


def connect(uno, pipe, timeout):
    from com.sun.star.connection import NoConnectException
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
    deadline = time.monotonic() + timeout
    while True:
        try:
            context = resolver.resolve(url)
            break
        except NoConnectException:
            if time.monotonic() > deadline:
                raise Failure("o processador de texto não abriu a conexão em %g s" % timeout)
            time.sleep(0.02)
    return context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)


def main():
    args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    parent = int(args.get("--parent", os.getppid()))
    threading.Thread(target=watch_parent, args=(parent, args), daemon=True).start()

    # Answers go to the saved standard output only; anything else printed lands in the log.
    answers = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    requests = sys.stdin.buffer

    def answer(obj):
        data = (json.dumps(obj, ensure_ascii=False) + "\n").encode("utf-8", "surrogatepass")
        answers.write(data)
        answers.flush()

    try:
        import uno
        desktop = connect(uno, args["--pipe"], float(args.get("--timeout", "60")))
    except Exception as error:  # reported to the service, which ends this process group
        answer({"ready": False, "error": uno_message(error)})
        return 1
    answer({"ready": True})

    worker = Worker(uno, desktop)
    while True:
        line = requests.readline()
        if not line:
            break
        req = None
        try:
            req = json.loads(line.decode("utf-8", "surrogateescape"))
            handler = getattr(worker, "op_" + req["op"], None)
            if handler is None:
                raise Failure("operação desconhecida: " + str(req["op"]))
            reply = handler(req)
            reply["ok"] = True
        except Failure as error:
            reply = {"ok": False, "error": str(error)}
        except Exception as error:  # an office failure: the service ends this worker
            reply = {"ok": False, "fatal": True, "error": uno_message(error)}
        reply["id"] = req.get("id") if isinstance(req, dict) else None
        answer(reply)
    # The service closed the channel: nobody drives the office any more.
    end_group(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
