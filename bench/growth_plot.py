#!/usr/bin/env python3
"""Draws bench/growth.tsv as an SVG plot: encode and decode time against the
file's size on linear axes, each with its least-squares line, so that a
constant cost per byte shows as points on a straight line. Prints the fits.

usage: growth_plot.py TABLE.tsv OUTPUT.svg
"""
import sys


def read_table(path):
    rows = []
    with open(path) as table:
        for line in table:
            if line.startswith("#") or line.startswith("bytes"):
                continue
            size, parts, encode, decode = line.split("\t")
            rows.append((int(size), int(parts), float(encode), float(decode)))
    return rows


def fit(xs, ys):
    """Least squares y = a + b x; returns a, b and the coefficient of determination."""
    n = len(xs)
    mean_x, mean_y = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mean_x) ** 2 for x in xs)
    sxy = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    b = sxy / sxx
    a = mean_y - b * mean_x
    total = sum((y - mean_y) ** 2 for y in ys)
    residual = sum((y - a - b * x) ** 2 for x, y in zip(xs, ys))
    return a, b, 1 - residual / total if total > 0 else 1.0


def nice_step(span, count):
    raw = span / count
    magnitude = 10 ** len(str(int(raw))) / 10 if raw >= 1 else 1
    for step in (1, 2, 2.5, 5, 10):
        if step * magnitude >= raw:
            return step * magnitude
    return 10 * magnitude


def main():
    table, output = sys.argv[1], sys.argv[2]
    rows = read_table(table)
    sizes = [r[0] for r in rows]
    series = [("encode (-s 512)", [r[2] * 1000 for r in rows], "#1f6fb4"),
              ("decode", [r[3] * 1000 for r in rows], "#d2581b")]

    width, height = 760, 480
    left, right, top, bottom = 80, 30, 50, 60
    plot_w, plot_h = width - left - right, height - top - bottom
    max_x = max(sizes)
    max_y = max(max(values) for _, values, _ in series) * 1.1
    x_step = 1_000_000
    y_step = nice_step(max_y, 6)

    def px(x):
        return left + plot_w * x / max_x

    def py(y):
        return top + plot_h * (1 - y / max_y)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="24" text-anchor="middle" font-size="15">'
           'xavro: whole-process time against file size</text>']
    # Grid and axes.
    x = 0
    while x <= max_x:
        out.append(f'<line x1="{px(x):.1f}" y1="{top}" x2="{px(x):.1f}" y2="{top + plot_h}" stroke="#e4e4e4"/>')
        out.append(f'<text x="{px(x):.1f}" y="{top + plot_h + 18}" text-anchor="middle">{x / 1e6:g}</text>')
        x += x_step
    y = 0.0
    while y <= max_y:
        out.append(f'<line x1="{left}" y1="{py(y):.1f}" x2="{left + plot_w}" y2="{py(y):.1f}" stroke="#e4e4e4"/>')
        out.append(f'<text x="{left - 8}" y="{py(y) + 4:.1f}" text-anchor="end">{y:g}</text>')
        y += y_step
    out.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" stroke="#555"/>')
    out.append(f'<text x="{left + plot_w / 2}" y="{height - 18}" text-anchor="middle">file size (MB, 10^6 bytes)</text>')
    out.append(f'<text x="20" y="{top + plot_h / 2}" text-anchor="middle" '
               f'transform="rotate(-90 20 {top + plot_h / 2})">wall time (ms)</text>')

    legend_y = top + 16
    for name, values, colour in series:
        a, b, r2 = fit(sizes, values)
        out.append(f'<line x1="{px(0):.1f}" y1="{py(a):.1f}" x2="{px(max_x):.1f}" y2="{py(a + b * max_x):.1f}" '
                   f'stroke="{colour}" stroke-dasharray="5,4" stroke-width="1.2"/>')
        points = " ".join(f"{px(s):.1f},{py(v):.1f}" for s, v in zip(sizes, values))
        out.append(f'<polyline points="{points}" fill="none" stroke="{colour}" stroke-width="1.5"/>')
        for s, v in zip(sizes, values):
            out.append(f'<circle cx="{px(s):.1f}" cy="{py(v):.1f}" r="3.2" fill="{colour}"/>')
        label = (f"{name}: {a:.2f} ms + {b * 1e6:.2f} ns/byte (R\u00b2 {r2:.4f})")
        out.append(f'<rect x="{left + 14}" y="{legend_y - 9}" width="12" height="12" fill="{colour}"/>')
        out.append(f'<text x="{left + 32}" y="{legend_y + 1}">{label}</text>')
        legend_y += 18
        print(f"{name}: start-up {a:.2f} ms, {b * 1e6:.3f} ns per byte, R^2 {r2:.4f}")
    out.append(f'<text x="{left + 14}" y="{legend_y + 1}" fill="#555">dashed: least-squares straight lines</text>')
    out.append("</svg>")
    with open(output, "w") as svg:
        svg.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
