"""Prints the indented code block that follows a marker line in a Markdown file, as a
reader would copy it: without its four-space indent.

Usage: readme_block.py MARKDOWN_FILE MARKER_LINE
"""
import sys

INDENT = "    "


def block_after(lines, marker):
    start = lines.index(marker) + 1
    while start < len(lines) and not lines[start].strip():
        start += 1
    block = []
    for line in lines[start:]:
        if line.strip() and not line.startswith(INDENT):
            break
        block.append(line[len(INDENT):])
    while block and not block[-1].strip():
        block.pop()
    return block


def main():
    path, marker = sys.argv[1:]
    with open(path, encoding="utf-8") as markdown:
        lines = markdown.read().splitlines()
    if marker not in lines:
        sys.exit(f"readme_block: no line '{marker}' in {path}")
    block = block_after(lines, marker)
    if not block:
        sys.exit(f"readme_block: no indented block after '{marker}' in {path}")
    print("\n".join(block))


main()
