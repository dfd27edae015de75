"""The page of a run (docs/steps.md): the source beside each step's picture, the controls to move
from step to step, its style and its script; one file that opens from file:// and loads nothing
from elsewhere."""
import base64
import gzip

from steps_svg import STYLE, esc
from steps_trace import limit_message, line_to_mark
from steps_words import as_typed, what_happens

PACK = 20  # steps a pack of pictures: those of a few steps, which the page unpacks at once
# Where the count of steps stands in each picture's title, which the page's script puts in as it
# unpacks the pictures: so that a pack is made as soon as its steps are drawn, the run still going.
COUNT = "\0"

PAGE_STYLE = """
/* The window holds the header, then the source and the picture side by side, each scrolling in
   its own pane, so that the line about to run stays in sight whatever the header's height. */
body { font-family: system-ui, sans-serif; margin: 0; color: #1a1a1a; background: #fff; height: 100vh;
       display: flex; flex-direction: column; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 0.4em 1em; padding: 0.5em 1em;
         background: #eef3fb; border-bottom: 1px solid #c5d3ea; }
header h1 { font-size: 1.1em; margin: 0; max-width: 100%; overflow-wrap: anywhere; display: -webkit-box;
            -webkit-box-orient: vertical; -webkit-line-clamp: 2; overflow: hidden; }
#controls { display: flex; flex-wrap: wrap; align-items: center; gap: 0.4em; }
button { font-size: 1em; padding: 0.25em 0.7em; }
#slider { width: 12em; }
#counter { font-variant-numeric: tabular-nums; min-width: 8em; }
/* Two lines of the step's words at every step, however many its sentence takes, so that the
   header keeps its height and the buttons their places. */
#what { color: #333; margin: 0; flex: 1 1 20em; line-height: 1.3em; height: 2.6em; overflow: hidden;
        display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 2; }
#limit { margin: 0; flex: 1 1 100%; color: #b3261e; font-weight: bold; }
main { display: flex; gap: 1em; padding: 1em; flex: 1 1 0; min-height: 0; }
#code { flex: 1 1 0; min-width: 34%; display: flex; flex-direction: column; min-height: 0; }
.legend { margin: 0 0 0.3em 0; font-size: 0.85em; color: #444; }
.legend span { padding: 0 0.4em; margin-right: 0.8em; }
.legend .key-current { background: #ffe45c; border-left: 4px solid #b3261e; }
.legend .key-ran { background: #e1f3dc; border-left: 4px solid #2e7d32; }
#source { position: relative; margin: 0; padding: 0.5em 0; background: #fafafa; border: 1px solid #ddd; font-size: 13px;
          line-height: 1.45; overflow: auto; flex: 0 1 auto; min-height: 0; }
#source:focus { outline: 2px solid #1d4e9e; }
#source span.line { display: block; white-space: pre-wrap; overflow-wrap: break-word; padding: 0 0.6em 0 5.2em;
                    text-indent: -5.2em; border-left: 4px solid transparent; }
#source span.gutter { display: inline-block; width: 5.2em; text-indent: 0; color: #888; user-select: none; }
#source span.gutter::before { content: attr(data-mark); display: inline-block; width: 1.4em; text-align: center;
                              font-weight: bold; }
#source span.gutter::after { content: attr(data-number); display: inline-block; width: 2.8em; text-align: right; }
#source span.ran { background: #e1f3dc; border-left-color: #2e7d32; }
#source span.current { background: #ffe45c; font-weight: bold; border-left-color: #b3261e; }
#source span.current span.gutter::before { color: #b3261e; }
#source span.ran span.gutter::before { color: #2e7d32; }
#source span.waiting { background: #e4ecf8; }
#pictures { flex: 0 1 auto; min-width: 0; overflow: auto; }
#pictures svg { max-width: 100%; height: auto; display: block; }
figure { margin: 0; }
/* A narrow window: the source above the picture, and the picture at its own size, scrolled, never
   shrunk to text too small to read. */
@media (max-width: 1000px) {
  main { flex-direction: column; }
  #code { flex: 0 0 auto; max-height: 40vh; min-width: 0; }
  #pictures { flex: 1 1 auto; }
  #pictures svg { max-width: none; }
}
figure[hidden] { display: none; }
"""

PAGE_SCRIPT = """
(function () {
  var steps = document.querySelectorAll("figure.step");
  var lines = document.querySelectorAll("#source span.line");
  var box = document.getElementById("source");
  var counter = document.getElementById("counter");
  var what = document.getElementById("what");
  var slider = document.getElementById("slider");
  var buttons = {first: document.getElementById("first"), back: document.getElementById("back"),
                 next: document.getElementById("next"), last: document.getElementById("last")};
  var current = 0;
  // Each pack holds the pictures of PACK steps, gzip'd and then base64'd, unpacked by the browser's
  // own DecompressionStream the first time one of its steps is shown.
  var pictures = document.getElementById("pictures");
  var packs = pictures.querySelectorAll("script.pictures"), unpacked = [];
  var PACK = Number(pictures.getAttribute("data-pack"));
  function unpack(k) {
    if (!unpacked[k]) {
      var data = atob(packs[k].textContent), bytes = new Uint8Array(data.length);
      for (var i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i);
      var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
      unpacked[k] = new Response(stream).text().then(function (text) {
        return text.split("\\u0000").join(String(steps.length)).split("</svg>\\n");
      });
    }
    return unpacked[k];
  }
  // The picture goes into its figure once its pack is unpacked; the pane is busy till then. The
  // next pack is unpacked meanwhile, so that moving on finds it ready.
  function draw(n) {
    var figure = steps[n - 1], k = Math.floor((n - 1) / PACK);
    if (k + 1 < packs.length) unpack(k + 1);
    if (figure.firstElementChild) return pictures.removeAttribute("aria-busy");
    pictures.setAttribute("aria-busy", "true");
    unpack(k).then(function (svgs) {
      if (!figure.firstElementChild) figure.innerHTML = svgs[(n - 1) % PACK] + "</svg>";
      if (figure !== steps[current]) return;
      keepInSight();
      pictures.removeAttribute("aria-busy");
    }, function (failure) {
      figure.textContent = "This browser cannot unpack the picture: " + failure;
      pictures.removeAttribute("aria-busy");
    });
  }
  // The line about to run is kept in sight within the source's own box, not by scrolling the page.
  function keepInSight() {
    var mark = document.querySelector("#source span.current") || document.querySelector("#source span.ran");
    if (mark && (mark.offsetTop < box.scrollTop || mark.offsetTop + mark.offsetHeight > box.scrollTop + box.clientHeight))
      box.scrollTop = mark.offsetTop - box.clientHeight / 3;
  }
  function wanted() {
    var n = parseInt(location.hash.slice(1), 10);
    if (isNaN(n)) return 1;
    return Math.min(Math.max(n, 1), steps.length);
  }
  function show(n) {
    steps[current].hidden = true;
    current = n - 1;
    var step = steps[current];
    step.hidden = false;
    counter.textContent = "Step " + n + " of " + steps.length;
    what.textContent = step.getAttribute("data-what");
    slider.value = n;
    buttons.first.disabled = buttons.back.disabled = n === 1;
    buttons.next.disabled = buttons.last.disabled = n === steps.length;
    var waiting = (step.getAttribute("data-waiting") || "").split(" ");
    var about = step.getAttribute("data-line"), ran = step.getAttribute("data-ran");
    for (var i = 0; i < lines.length; i++) {
      var number = String(i + 1);
      lines[i].classList.toggle("current", number === about);
      lines[i].classList.toggle("ran", number === ran);
      lines[i].classList.toggle("waiting", waiting.indexOf(number) >= 0);
      var gutter = lines[i].firstChild;
      gutter.setAttribute("data-mark", number === about ? "\\u2192" : (number === ran ? "\\u2192" : ""));
    }
    draw(n);
    keepInSight();
  }
  function go(n) {
    n = Math.min(Math.max(n, 1), steps.length);
    if (location.hash !== "#" + n) history.replaceState(null, "", "#" + n);
    show(n);
  }
  buttons.first.addEventListener("click", function () { go(1); });
  buttons.back.addEventListener("click", function () { go(current); });
  buttons.next.addEventListener("click", function () { go(current + 2); });
  buttons.last.addEventListener("click", function () { go(steps.length); });
  slider.addEventListener("input", function () { go(Number(slider.value)); });
  var keys = {ArrowRight: function () { return current + 2; }, ArrowLeft: function () { return current; },
              Home: function () { return 1; }, End: function () { return steps.length; }};
  document.addEventListener("keydown", function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey || !keys[event.key]) return;
    // The source scrolls by the keys where it has the focus, and the slider slides.
    if (event.target === slider || box.contains(event.target)) return;
    go(keys[event.key]());
    event.preventDefault();
  });
  window.addEventListener("hashchange", function () { show(wanted()); });
  show(wanted());
})();
"""


def listing(code):
    """The source, a line a span, each with its gutter, where the marks go."""
    source = code.split("\n")
    if source and source[-1] == "":
        source.pop()
    return "".join(f'<span class="line" id="line-{n}"><span class="gutter" data-number="{n}" data-mark=""></span>'
                   f'{esc(line)}</span>' for n, line in enumerate(source, 1))


def figures(run):
    """Each step's figure, which its picture goes into, and what the script marks in the source and
    says above it."""
    shown = []
    for index, point in enumerate(run.points):
        waiting = " ".join(str(frame["line"]) for frame in point["stack_to_render"] if not frame["is_highlighted"])
        line = line_to_mark(point) or ""
        ran = run.points[index - 1]["line"] if index else ""
        shown.append(f'<figure class="step" id="step-{index + 1}" data-line="{line}" data-ran="{ran}" '
                     f'data-waiting="{waiting}" data-what="{esc(what_happens(point))}"'
                     f'{" hidden" if index else ""}></figure>')
    return shown


def pack(pictures):
    """The pictures of at most PACK steps together, gzip'd (the steps next to each other alike, so
    that a pack takes a few of their bytes) and base64'd, for the page's script to unpack."""
    return (f'<script type="application/gzip" class="pictures">'
            f'{base64.b64encode(gzip.compress("".join(pictures).encode(), 1, mtime=0)).decode()}</script>')


def page(run, packs):
    """The page of a run: the source beside each step's picture (packs of the pictures, without
    their style, which the page gives, COUNT in their titles), with the controls to move."""
    trace = run.trace
    title = trace["program"] + (f", input “{as_typed(trace['stdin'])}”" if trace["stdin"] else ", no input")
    limit = limit_message(trace)
    count = run.count
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{esc(title)}: step by step</title>\n<style>{PAGE_STYLE}{STYLE}"
            # A figure whose picture is not unpacked yet takes the picture's width, so that the source
            # beside it keeps its lines where they are.
            f"figure.step:empty {{ width: {run.width}px; max-width: 100%; }}\n</style>\n</head>\n<body>\n"
            f'<header><h1 title="{esc(title)}">{esc(title)}</h1><div id="controls" role="group" aria-label="Steps">'
            '<button id="first" type="button">&#8676; First</button>'
            '<button id="back" type="button">&#8592; Back</button>'
            f'<input id="slider" type="range" min="1" max="{count}" value="1" aria-label="Step">'
            '<button id="next" type="button">Next &#8594;</button>'
            '<button id="last" type="button">Last &#8677;</button>'
            f'<span id="counter" aria-live="polite">Step 1 of {count}</span></div>'
            '<p id="what"></p>'
            + (f'<p id="limit">Step limit reached: {esc(limit)}</p>' if limit else "") + "</header>\n"
            '<main>\n<section id="code" aria-label="The source">'
            '<p class="legend"><span class="key-current">&#8594; about to run</span>'
            '<span class="key-ran">&#8594; just run</span></p>'
            f'<pre id="source" tabindex="0" aria-label="{esc(trace["source_file"])}">{listing(trace["code"])}</pre></section>\n'
            f'<div id="pictures" data-pack="{PACK}">\n' + "\n".join(figures(run) + packs) + "\n</div>\n</main>\n"
            f"<script>{PAGE_SCRIPT}</script>\n</body>\n</html>\n")
