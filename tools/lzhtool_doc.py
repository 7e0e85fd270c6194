#!/usr/bin/env python3
"""Writes lzhtool's manual page and its --help text from the archiver library's README, so that
the commands, switches and error numbers are written down once.

  lzhtool_doc.py README.md VERSION --man lzhtool.1 --man-gz lzhtool.1.gz --help-out lzhtool_help.inc

The manual page takes the README's sections "Command line" (with its subsections),
"Error numbers" and "lzhtool"; its synopsis is each command's usage from the Usage column of the
commands table. The help text is brief: each command's usage with the first sentence of what it
does, each switch with the first sentence of its meaning, the error numbers and the paragraphs
of the section "lzhtool". A section that is missing, or a table
that is not where it is expected, stops the build with a message rather than leaving it out."""
import argparse
import gzip
import re
import sys
import textwrap


def fail(message):
    sys.exit("lzhtool_doc.py: " + message)


def sections(text):
    """Splits Markdown into {heading: lines} for '## ' headings; '### ' stay inside."""
    out, name = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            name = line[3:].strip()
            out[name] = []
        elif name is not None:
            out[name].append(line)
    return out


def blocks(lines):
    """Yields (kind, payload): ('h3', title), ('table', rows), ('code', lines), ('para', text)."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("### "):
            yield "h3", line[4:].strip()
            i += 1
        elif line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            yield "code", lines[i + 1:j]
            i = j + 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = split_row(lines[i])
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            yield "table", rows
        else:
            para = []
            while (i < len(lines) and lines[i].strip() and not lines[i].startswith(("|", "```", "### "))):
                para.append(lines[i].strip())
                i += 1
            yield "para", " ".join(para)


def split_row(line):
    """Cells of a table row; a '|' inside a code span belongs to the cell."""
    cells, cell, in_code = [], "", False
    for ch in line.strip()[1:]:
        if ch == "`":
            in_code = not in_code
        if ch == "|" and not in_code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += ch
    return cells


# --- manual page ---------------------------------------------------------------------------

def roff_text(s):
    """Escapes plain text for roff."""
    s = s.replace("\\", "\\e").replace("-", "\\-")
    return s.replace("\u2013", "\\(en").replace("\u2014", "\\(em")


def roff_inline(s):
    """Markdown inline (code spans, bold) to roff fonts."""
    out = []
    for part in re.split(r"(`[^`]*`|\*\*[^*]+\*\*)", s):
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("\\fB" + roff_text(part[1:-1]) + "\\fR")
        elif part.startswith("**") and part.endswith("**"):
            out.append("\\fB" + roff_text(part[2:-2]) + "\\fR")
        else:
            out.append(roff_text(part))
    return "".join(out)


def roff_line(s):
    """One output line; a line that would start with a control character is protected."""
    return "\\&" + s if s.startswith((".", "'")) else s


# The subsection of "Command line" on the library's own splitting of one command string: the
# tool's arguments come split by the shell, so its manual page leaves it out.
LIBRARY_ONLY = "One string"


def man_blocks(lines, out):
    skipping = False
    for kind, payload in blocks(lines):
        if kind == "h3":
            skipping = payload == LIBRARY_ONLY
            if not skipping:
                out.append(".SS " + roff_inline(payload))
        elif skipping:
            continue
        elif kind == "para":
            out.append(".PP")
            out.append(roff_line(roff_inline(payload)))
        elif kind == "code":
            out.append(".PP")
            out.append(".nf")
            out.extend(roff_line(roff_text(l)) for l in payload)
            out.append(".fi")
        elif kind == "table" and len(payload[0]) > 1 and payload[0][1] == "Usage":
            # The commands: each one's usage as the tag, what it does below.
            for row in payload[1:]:
                out.append(".TP")
                out.append(roff_line(roff_inline("`lzhtool " + row[1].strip("`") + "`")))
                out.append(roff_line(roff_inline(row[-1])))
        elif kind == "table":
            header, rows = payload[0], payload[1:]
            for row in rows:
                out.append(".TP")
                out.append(roff_line(roff_inline(row[0])))
                body = []
                for name, cell in zip(header[1:-1], row[1:-1]):
                    body.append(roff_inline(name) + ": " + roff_inline(cell))
                body.append(roff_inline(row[-1]))
                out.append(roff_line(body[0]))
                for more in body[1:]:
                    out.append(".br")
                    out.append(roff_line(more))


def command_usages(secs):
    """Each command's usage line, from the Usage column of the commands table."""
    commands = table_after(secs["Command line"], "Command line")
    if len(commands[0]) < 3 or commands[0][1] != "Usage":
        fail("the commands table has no Usage column")
    return ["lzhtool " + plain(row[1]) for row in commands[1:]]


def manual_page(secs, version):
    tool = secs["lzhtool"]
    code = [p for k, p in blocks(tool) if k == "code"]
    if not code or not code[0]:
        fail("the section \"lzhtool\" has no usage block")
    examples = code[0][1:]
    out = [
        '.TH LZHTOOL 1 "" "lzhtool %s" "User Commands"' % roff_text(version),
        ".SH NAME",
        "lzhtool \\- pack, extract, test and list LZH archives, make self\\-extracting programs",
        ".SH SYNOPSIS",
        ".nf",
    ] + [roff_text(u) for u in command_usages(secs)] + [
        "lzhtool \\-h | \\-\\-help",
        "lzhtool \\-\\-version",
        ".fi",
        ".SH DESCRIPTION",
        ".PP",
        "lzhtool runs the commands of the LZH archiver library from a shell.",
    ]
    for kind, payload in blocks(tool):
        if kind == "para":
            out.append(".PP")
            out.append(roff_line(roff_inline(payload)))
    out.append(".SH COMMAND LINE")
    man_blocks(secs["Command line"], out)
    out.append(".SH EXIT STATUS")
    man_blocks(secs["Error numbers"], out)
    if examples:
        out.append(".SH EXAMPLES")
        out.append(".nf")
        out.extend(roff_line(roff_text(l)) for l in examples)
        out.append(".fi")
    out += [".SH SEE ALSO", ".BR lzhsfx (1)"]
    return "\n".join(out) + "\n"


# --- help text -----------------------------------------------------------------------------

def plain(s):
    return re.sub(r"\*\*([^*]+)\*\*", r"\1", s.replace("`", ""))


def first_sentence(s):
    """Up to the first full stop followed by a blank."""
    m = re.match(r"(.+?)\.(\s|$)", s)
    return (m.group(1) + ".") if m else s


def wrapped(text, indent):
    return textwrap.wrap(text, 79, initial_indent=indent, subsequent_indent=" " * len(indent))


def table_after(lines, what):
    for kind, payload in blocks(lines):
        if kind == "table":
            return payload
    fail("no table in " + what)


def subsection(lines, title):
    out, inside = [], False
    for line in lines:
        if line.startswith("### "):
            inside = line[4:].strip() == title
        elif inside:
            out.append(line)
    if not out:
        fail("no subsection \"%s\"" % title)
    return out


def help_text(secs):
    tool = secs["lzhtool"]
    usage = [p for k, p in blocks(tool) if k == "code"][0][0]
    commands = table_after(secs["Command line"], "Command line")
    switches = table_after(subsection(secs["Command line"], "Switches"), "Switches")
    errors = table_after(secs["Error numbers"], "Error numbers")
    lines = ["usage: " + usage.strip(), "       lzhtool -h | --help | --version", "",
             "Packs, extracts, tests and lists LZH archives and makes self-extracting programs.", "",
             "Commands:"]
    for row, line in zip(commands[1:], command_usages(secs)):
        lines.append("  " + line)
        lines += wrapped(first_sentence(plain(row[-1])), " " * 6)
    if len(switches[0]) != 3 or switches[0][1] != "Default":
        fail("the switches table has no Default column")
    lines += ["", "Switches (anywhere after the command; -- ends them), each with its default:"]
    for row in switches[1:]:
        lines.append("  " + plain(row[0]))
        lines += wrapped(first_sentence(plain(row[-1])) + " Default: " + plain(row[1]) + ".", " " * 6)
    lines += ["", "Exit status:"]
    for row in errors[1:]:
        lines += wrapped(plain(row[1]), "  " + plain(row[0]).ljust(4))
    for kind, payload in blocks(tool):
        if kind == "para":
            lines.append("")
            lines += wrapped(plain(payload), "")
    lines += ["", "The manual page lzhtool(1) describes every command and switch in full."]
    return "\n".join(lines) + "\n"


def c_string(text):
    out = []
    for line in text.splitlines(True):
        esc = line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        out.append('"%s"' % esc)
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("readme")
    ap.add_argument("version")
    ap.add_argument("--man")
    ap.add_argument("--man-gz", dest="man_gz")
    ap.add_argument("--help-out", dest="help_out")
    args = ap.parse_args()
    with open(args.readme, encoding="utf-8") as f:
        secs = sections(f.read())
    for need in ("Command line", "Error numbers", "lzhtool"):
        if need not in secs:
            fail("%s has no section \"%s\"" % (args.readme, need))
    page = manual_page(secs, args.version).encode("utf-8")
    if args.man:
        with open(args.man, "wb") as f:
            f.write(page)
    if args.man_gz:
        # No name and no time in the header, so that the same page always gives the same bytes.
        with open(args.man_gz, "wb") as raw, gzip.GzipFile("", "wb", 9, raw, mtime=0) as f:
            f.write(page)
    if args.help_out:
        with open(args.help_out, "w", encoding="utf-8") as f:
            f.write("// Written by tools/lzhtool_doc.py from the library's README.\n")
            f.write(c_string(help_text(secs)))


if __name__ == "__main__":
    main()
