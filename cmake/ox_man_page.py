#!/usr/bin/env python3
"""Writes the manual page of a program with sub-commands from the program's own help.

    ox_man_page.py --program PATH --name NAME --section 1 --version V --summary TEXT
                   [--include FILE] --output PAGE

The page's NAME, SYNOPSIS, DESCRIPTION, OPTIONS and COMMANDS come from `PROGRAM --help` and
`PROGRAM SUB [SUB...] --help` for every sub-command it lists, so the page follows the command
line as it changes. The sections of the include file (ENVIRONMENT, FILES, EXIT STATUS, EXAMPLES,
SEE ALSO: roff, each headed by a `[SECTION]` line as in help2man's include files) are appended.
Help laid out as CLI11 does (a `Usage:` line, sections headed `Name:` with two-space-indented
entries) is turned into tagged paragraphs; any other layout is kept as preformatted text, so a
change of the help's form never breaks the build.
"""
import argparse
import os
import re
import subprocess
import sys

SUBCOMMAND_HEADS = ("subcommands", "commands")


def run_help(program, words):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", COLUMNS="100", NO_COLOR="1")
    done = subprocess.run([program, *words, "--help"], capture_output=True, text=True, env=env,
                          timeout=30)
    text = done.stdout if done.stdout.strip() else done.stderr
    if not text.strip():
        sys.exit(f"ox_man_page: '{' '.join([program, *words])} --help' printed nothing")
    return text


def parse(text):
    """Splits help text into (intro lines, usage, [(section, [(name, description)])], footer
    lines). Returns None when the text is not laid out as expected."""
    intro, usage, sections, footer = [], None, [], []
    current = None
    for line in text.splitlines():
        line = line.rstrip()
        if not line:
            continue
        m = re.match(r"^\s*usage:\s*(.*)$", line, re.IGNORECASE)
        if m and usage is None:
            usage = m.group(1).strip()
            continue
        if not line.startswith(" ") and line.rstrip().endswith(":") and len(line.split()) <= 3:
            current = (line.strip().rstrip(":"), [])
            sections.append(current)
            continue
        if current is None:
            if line.startswith(" "):  # an indented list outside any section: not this layout
                return None
            intro.append(line.strip())
            continue
        if footer or not line.startswith(" "):
            footer.append(line.strip())
            continue
        indent = len(line) - len(line.lstrip())
        entries = current[1]
        if entries and indent > 6:  # a description on the lines below its name
            entries[-1] = (entries[-1][0], (entries[-1][1] + " " + line.strip()).strip())
            continue
        m = re.match(r"^ {1,6}(\S(?:.*?\S)?)(?: {2,}(\S.*))?$", line)
        if not m:
            return None
        entries.append((m.group(1).strip(), (m.group(2) or "").strip()))
    if usage is None:
        return None
    return intro, usage, sections, footer


def roff(text):
    """Plain text as roff: backslashes and minus signs escaped, no line starting with a dot."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + l if l.startswith((".", "'")) else l) for l in text.split("\n"))


def option_name(name):
    # "-q,--quiet" reads better with a space after the comma; a value's placeholder in italics.
    parts = name.split(" ", 1)
    flags = ", ".join(p.strip() for p in parts[0].split(","))
    out = "\\fB" + roff(flags) + "\\fR"
    if len(parts) > 1:
        out += " \\fI" + roff(parts[1].strip()) + "\\fR"
    return out


def entries_block(entries):
    out = []
    for name, desc in entries:
        out += [".TP", option_name(name), roff(desc) if desc else "\\&"]
    return out


def sub_names(sections):
    for title, entries in sections:
        if title.lower() in SUBCOMMAND_HEADS:
            return [name.split()[0] for name, _ in entries]
    return []


def command_block(program, words, out, level, top_footer):
    text = run_help(program, words)
    parsed = parse(text)
    out.append(".SS " + roff(" ".join(words)))
    if parsed is None:
        out += [".nf", roff(text.rstrip()), ".fi"]
        return
    intro, usage, sections, footer = parsed
    out += [".B " + roff(usage), ".PP"] if usage else []
    if intro:
        out += [roff(" ".join(intro)), ".PP"]
    if footer and footer != top_footer:
        out += [roff(" ".join(footer)), ".PP"]
    for title, entries in sections:
        if title.lower() in SUBCOMMAND_HEADS or not entries:
            continue
        entries = [e for e in entries if not e[0].startswith("-h,--help")]
        if not entries:
            continue
        title = {"Positionals": "Arguments"}.get(title, title)
        out += [".RS", ".I " + roff(title)] + entries_block(entries) + [".RE", ".PP"]
    if level < 3:
        for name in sub_names(sections):
            command_block(program, words + [name], out, level + 1, top_footer)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--section", default="1")
    ap.add_argument("--version", required=True)
    ap.add_argument("--summary", required=True)
    ap.add_argument("--include")
    ap.add_argument("--output", required=True)
    args = ap.parse_args()

    text = run_help(args.program, [])
    parsed = parse(text)
    out = [f'.TH {args.name.upper()} {args.section} "" "{args.name} {args.version}" "User Commands"',
           ".SH NAME", f"{roff(args.name)} \\- {roff(args.summary)}"]
    if parsed is None:
        out += [".SH DESCRIPTION", ".nf", roff(text.rstrip()), ".fi"]
    else:
        intro, usage, sections, footer = parsed
        out += [".SH SYNOPSIS", ".B " + roff(usage)]
        # The help's first line may repeat the program's name before its summary.
        intro = [re.sub(r"^" + re.escape(args.name) + r":\s*", "", l) for l in intro]
        intro = [l for l in intro if l != args.summary]
        if intro or footer:
            out += [".SH DESCRIPTION", roff(" ".join(intro))]
            for line in footer:
                out += [".PP" if line == footer[0] else ".br", roff(line)]
        for title, entries in sections:
            if title.lower() in SUBCOMMAND_HEADS:
                continue
            out += [".SH " + roff(title.upper())] + entries_block(entries)
        subs = sub_names(sections)
        if subs:
            out += [".SH COMMANDS",
                    "Every command takes the options above (before the command's name) and its own:"]
            for name in subs:
                command_block(args.program, [name], out, 1, footer)
    if args.include:
        # help2man's include form: a "[SECTION]" line heads each section's roff text.
        with open(args.include, encoding="utf-8") as f:
            for line in f.read().rstrip().split("\n"):
                m = re.match(r"^\[[<=>]?([^]]+)\]\s*$", line)
                out.append('.SH "%s"' % m.group(1).upper() if m else line)
    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
