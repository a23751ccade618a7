// Text search over the document, undo records of the program's own edits, and table changes. Runs after
// editor.js in the same world.
(function () {
    var z = window.zel;
    if (!z || !z.exec || z.find) return;
    function designOn() { return document.designMode === 'on'; }
    function range() {
        var sel = window.getSelection();
        return sel && sel.rangeCount ? sel.getRangeAt(0) : null;
    }
    function elementOf(node) { return !node ? null : node.nodeType === 1 ? node : node.parentElement; }
    function changed() { document.dispatchEvent(new Event('input')); }

    // ---- Undo records. The engine keeps no undo step for edits made by script; ours do, and Undo and Redo
    // take the newest step, ours or the engine's (counted by the engine's own input events since ours).
    var undoStack = [], redoStack = [];
    var ours = false, inHistory = false;
    function push(rec) {
        undoStack.push(rec);
        if (undoStack.length > 100) undoStack.shift();
        redoStack = [];
    }
    document.addEventListener('input', function (e) {
        if (ours || !e.isTrusted || !undoStack.length) return;
        var t = e.inputType || '';
        if (t === 'historyUndo' || t === 'historyRedo') return;
        var top = undoStack[undoStack.length - 1];
        if (!top.engine) { top = { engine: true, count: 0, last: '' }; undoStack.push(top); }
        // A run of typing is one step of the engine.
        if (!(t === 'insertText' && top.last === 'insertText')) ++top.count;
        top.last = t;
        redoStack = [];
    }, true);
    document.addEventListener('selectionchange', function () {
        var top = undoStack[undoStack.length - 1];
        if (top && top.engine) top.last = '';
    }, true);
    // A record swaps two states of one place: `now` is in the document (or null: nothing there), `other` not.
    function swapRecord(now, other, parent, next) {
        return {
            now: now, other: other, parent: parent, next: next,
            swap: function () {
                if (this.now) {
                    this.parent = this.now.parentNode;
                    this.next = this.now.nextSibling;
                    this.parent.removeChild(this.now);
                }
                if (this.other) this.parent.insertBefore(this.other, this.next);
                var t = this.now; this.now = this.other; this.other = t;
            }
        };
    }
    function runOurs(rec, redo) {
        ours = true;
        try { unobserved(function () { rec.swap(); }); } finally { ours = false; }
        (redo ? undoStack : redoStack).push(rec);
        changed();
    }
    z.undo = function () {
        if (!designOn()) return false;
        while (undoStack.length) {
            var top = undoStack[undoStack.length - 1];
            if (top.engine) {
                if (top.count <= 0) { undoStack.pop(); continue; }
                if (--top.count === 0) undoStack.pop();
                inHistory = true;
                try { document.execCommand('undo'); } finally { inHistory = false; }
                return true;
            }
            undoStack.pop();
            runOurs(top, false);
            return true;
        }
        inHistory = true;
        try { return document.execCommand('undo'); } finally { inHistory = false; }
    };
    z.redo = function () {
        if (!designOn()) return false;
        var top = redoStack.pop();
        if (top) { runOurs(top, true); return true; }
        inHistory = true;
        try { return document.execCommand('redo'); } finally { inHistory = false; }
    };
    var exec = z.exec;
    z.exec = function (name, value) {
        var n = String(name).toLowerCase();
        if (n === 'undo') return z.undo();
        if (n === 'redo') return z.redo();
        return exec(name, value);
    };
    document.addEventListener('beforeinput', function (e) {
        if (inHistory) return;
        if (e.inputType === 'historyUndo' && undoStack.length) { e.preventDefault(); z.undo(); }
        else if (e.inputType === 'historyRedo' && redoStack.length) { e.preventDefault(); z.redo(); }
    }, true);
    z.undoDepth = function () { return undoStack.length; };

    // ---- The text index: every text node of the body in one string, blocks apart by a line break.
    var index = null;
    var indexWatch = new MutationObserver(function () { index = null; });
    function watchIndex() { indexWatch.observe(document, { subtree: true, childList: true, characterData: true }); }
    watchIndex();
    // Runs a batch of our own edits unobserved (a replace all queues no record per replacement) and drops the
    // index once afterwards.
    function unobserved(fn) {
        indexWatch.disconnect();
        try { return fn(); } finally { watchIndex(); index = null; }
    }
    var blockRe = /^(P|DIV|LI|UL|OL|H[1-6]|PRE|ADDRESS|BLOCKQUOTE|TD|TH|TR|TABLE|BODY|DL|DT|DD|SECTION|ARTICLE|HEADER|FOOTER|NAV|ASIDE|FORM|FIELDSET|CENTER|HR)$/;
    function blockOf(node) {
        for (var n = node.parentNode; n; n = n.parentNode)
            if (n.nodeType === 1 && blockRe.test(n.tagName)) return n;
        return null;
    }
    function buildIndex() {
        var parts = [], nodes = [], starts = [], at = 0, lastBlock = null, lastParent = null;
        var root = document.body;
        if (!root) return { text: '', nodes: nodes, starts: starts };
        var w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (var n = w.nextNode(); n; n = w.nextNode()) {
            var data = n.data;
            if (!data.length) continue;
            var parent = n.parentNode;
            // Script and style text is no text of the page.
            if (parent !== lastParent) {
                var tag = parent.nodeType === 1 ? parent.tagName : '';
                if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'NOSCRIPT' || tag === 'TEMPLATE' || tag === 'TITLE') continue;
            }
            // Blocks, line breaks and pictures keep texts apart.
            var block = parent === lastParent ? lastBlock : blockOf(n);
            var prev = n.previousSibling;
            var broken = prev && prev.nodeType === 1 && (prev.tagName === 'BR' || prev.tagName === 'IMG');
            if (nodes.length && (block !== lastBlock || broken)) { parts.push('\n'); ++at; }
            lastBlock = block;
            lastParent = parent;
            nodes.push(n);
            starts.push(at);
            parts.push(data);
            at += data.length;
        }
        return { text: parts.join(''), nodes: nodes, starts: starts, matches: null, key: '' };
    }
    function getIndex() { if (!index) index = buildIndex(); return index; }
    z.indexText = function () { return getIndex().text; };
    // Drops the index; the next search builds it again.
    z.dropIndex = function () { index = null; return true; };
    // The index position of a boundary point of the document.
    function offsetOf(idx, node, offset) {
        if (node.nodeType === 3) {
            var i = nodeIndex(idx, node);
            if (i >= 0) return idx.starts[i] + Math.min(offset, node.data.length);
        }
        // Otherwise the first indexed text at or after the point.
        var r = document.createRange();
        try { r.setStart(node, offset); } catch (e) { return 0; }
        var lo = 0, hi = idx.nodes.length;
        while (lo < hi) {
            var mid = (lo + hi) >> 1;
            if (r.comparePoint(idx.nodes[mid], 0) < 0) lo = mid + 1; else hi = mid;
        }
        return lo < idx.nodes.length ? idx.starts[lo] : idx.text.length;
    }
    function nodeIndex(idx, node) {
        if (!idx.map) { idx.map = new Map(); for (var i = 0; i < idx.nodes.length; ++i) idx.map.set(idx.nodes[i], i); }
        var v = idx.map.get(node);
        return v === undefined ? -1 : v;
    }
    // The text node and offset of an index position (end: the end of the previous node at a seam).
    function pointOf(idx, pos, end) {
        var lo = 0, hi = idx.starts.length - 1;
        while (lo < hi) {
            var mid = (lo + hi + 1) >> 1;
            if (idx.starts[mid] <= pos) lo = mid; else hi = mid - 1;
        }
        if (end && lo > 0 && idx.starts[lo] === pos) --lo;
        var node = idx.nodes[lo];
        return [node, Math.max(0, Math.min(pos - idx.starts[lo], node.data.length))];
    }
    function escapeRe(s) { return s.replace(/[.*+?^${}()|[\]\\\/]/g, '\\$&'); }
    // Whole words: a match may not have a letter, digit or '_' right beside it, except where the text is of a
    // script written without spaces, whose word boundaries come from the engine's word segmenter.
    var wordChar = /[\p{L}\p{N}\p{M}_]/u;
    var noSpaces = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}]/u;
    var segmenter = typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'word' }) : null;
    function wordBoundary(text, pos) {
        if (pos <= 0 || pos >= text.length) return true;
        var before = text[pos - 1], after = text[pos];
        if (!wordChar.test(before) || !wordChar.test(after)) return true;
        if (!segmenter || !(noSpaces.test(before) || noSpaces.test(after))) return false;
        var from = Math.max(0, pos - 32);
        var it = segmenter.segment(text.substring(from, Math.min(text.length, pos + 32)))[Symbol.iterator]();
        for (var seg = it.next(); !seg.done; seg = it.next()) {
            var at = from + seg.value.index;
            if (at === pos) return true;
            if (at > pos) break;
        }
        return false;
    }
    function matchesFor(idx, o) {
        var key = (o.caseSensitive ? 'c' : '') + (o.word ? 'w' : '') + ':' + o.text;
        if (idx.key === key && idx.matches) return idx.matches;
        var re = new RegExp(escapeRe(o.text), 'gu' + (o.caseSensitive ? '' : 'i'));
        var out = [], m;
        while ((m = re.exec(idx.text)) !== null) {
            if (!m[0].length) { re.lastIndex++; continue; }
            var end = m.index + m[0].length;
            if (o.word && !(wordBoundary(idx.text, m.index) && wordBoundary(idx.text, end))) {
                re.lastIndex = m.index + 1;
                continue;
            }
            out.push(m.index, end);
        }
        idx.key = key;
        idx.matches = out;
        return out;
    }
    function selectIndexRange(idx, s, e) {
        var a = pointOf(idx, s, false), b = pointOf(idx, e, true);
        var sel = window.getSelection();
        sel.setBaseAndExtent(a[0], a[1], b[0], b[1]);
        var r = sel.getRangeAt(0);
        var rect = r.getBoundingClientRect();
        if (rect.top < 0 || rect.bottom > window.innerHeight || rect.left < 0 || rect.right > window.innerWidth) {
            var el = elementOf(a[0]);
            if (el && el.scrollIntoView) el.scrollIntoView({ block: 'center', inline: 'nearest' });
            rect = r.getBoundingClientRect();
        }
        return { x: rect.left, y: rect.top, w: rect.width, h: rect.height, start: s, end: e };
    }
    // Where a search starts: the selection (its far end in the search direction), the document's start (end for
    // up) without one or with start, and the selection's near end when it holds the search text on a first search.
    function fromOf(idx, o) {
        var r = range();
        if (o.start || !r) return o.up ? idx.text.length : 0;
        var s = offsetOf(idx, r.startContainer, r.startOffset);
        var e = r.collapsed ? s : offsetOf(idx, r.endContainer, r.endOffset);
        if (o.first && !r.collapsed) {
            var t = idx.text.substring(s, e);
            var same = o.caseSensitive ? t === o.text : t.toLowerCase() === o.text.toLowerCase();
            if (same) return o.up ? e : s;
        }
        return o.up ? s : e;
    }
    function pick(list, from, up) {
        var lo = 0, hi = list.length / 2;
        if (!up) { // the first match starting at or after from
            while (lo < hi) { var m = (lo + hi) >> 1; if (list[2 * m] < from) lo = m + 1; else hi = m; }
            return lo < list.length / 2 ? lo : -1;
        }
        while (lo < hi) { var k = (lo + hi) >> 1; if (list[2 * k + 1] <= from) lo = k + 1; else hi = k; }
        return lo - 1;
    }
    // Finds and selects the next match; null when there is none.
    z.find = function (o) {
        if (!o || !o.text) return null;
        var idx = getIndex();
        var list = matchesFor(idx, o);
        var i = pick(list, fromOf(idx, o), o.up);
        if (i < 0) return null;
        return selectIndexRange(idx, list[2 * i], list[2 * i + 1]);
    };
    // Replaces the selection by text as one step of the engine, and selects the new text.
    z.replaceSelection = function (text) {
        if (!designOn()) return false;
        var r = range();
        if (!r || r.collapsed) return false;
        var idx = getIndex();
        var s = offsetOf(idx, r.startContainer, r.startOffset);
        if (text.length) document.execCommand('insertText', false, text);
        else document.execCommand('delete');
        index = null;
        if (text.length && text.indexOf('\n') < 0) {
            var again = getIndex();
            if (again.text.substr(s, text.length) === text) selectIndexRange(again, s, s + text.length);
        }
        changed();
        return true;
    };
    // One replacement's way back (and forth again): a text edit swaps old and new text, an element edit swaps
    // the element and its copy.
    function undoStep(st) {
        if (st.node) {
            var now = st.node.data.substr(st.at, st.len);
            st.node.replaceData(st.at, st.len, st.old);
            st.len = st.old.length;
            st.old = now;
        } else {
            st.now.parentNode.replaceChild(st.other, st.now);
            var t = st.now; st.now = st.other; st.other = t;
        }
    }
    function pathOf(root, node) {
        var path = [];
        for (var n = node; n !== root; n = n.parentNode) path.unshift(Array.prototype.indexOf.call(n.parentNode.childNodes, n));
        return path;
    }
    function follow(root, path) {
        var n = root;
        for (var i = 0; i < path.length; ++i) n = n.childNodes[path[i]];
        return n;
    }
    // A match across nodes: the element around it is copied, the index moved onto the copy's text nodes, the
    // copy edited and swapped in.
    function replaceAcross(idx, a, b, text) {
        var r = document.createRange();
        r.setStart(a[0], a[1]);
        r.setEnd(b[0], b[1]);
        var el = r.commonAncestorContainer;
        if (el.nodeType !== 1) el = el.parentNode;
        var copy = el.cloneNode(true);
        var ws = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), wc = document.createTreeWalker(copy, NodeFilter.SHOW_TEXT);
        for (var n = ws.nextNode(), c = wc.nextNode(); n && c; n = ws.nextNode(), c = wc.nextNode()) {
            var k = nodeIndex(idx, n); // the map exists from here on
            if (k >= 0) { idx.nodes[k] = c; idx.map.delete(n); idx.map.set(c, k); }
        }
        var rc = document.createRange();
        rc.setStart(follow(copy, pathOf(el, a[0])), a[1]);
        rc.setEnd(follow(copy, pathOf(el, b[0])), b[1]);
        rc.deleteContents();
        if (text.length) rc.insertNode(document.createTextNode(text));
        el.parentNode.replaceChild(copy, el);
        return { node: null, now: copy, other: el };
    }
    // Every match from the selection on in the search direction (the selected match included) is replaced
    // once, last to first, as one step of our own; the count replaced.
    z.replaceAll = function (o, text) {
        if (!designOn() || !o || !o.text) return 0;
        var idx = getIndex();
        var list = matchesFor(idx, o);
        var from = fromOf(idx, { text: o.text, up: o.up, first: true, caseSensitive: o.caseSensitive, start: o.start });
        var first = 0, last = list.length / 2 - 1;
        if (!o.up) { first = pick(list, from, false); if (first < 0) return 0; }
        else { last = pick(list, from, true); if (last < 0) return 0; }
        // The step keeps what each replacement took away: the old text of a text node, or for a match across
        // nodes the element around it, which is edited as a copy swapped in (the original is kept unchanged).
        var steps = [];
        ours = true;
        try {
            unobserved(function () {
                for (var i = last; i >= first; --i) {
                    var a = pointOf(idx, list[2 * i], false), b = pointOf(idx, list[2 * i + 1], true);
                    if (a[0] === b[0]) {
                        var old = a[0].data.substr(a[1], b[1] - a[1]);
                        a[0].replaceData(a[1], b[1] - a[1], text);
                        steps.push({ node: a[0], at: a[1], old: old, len: text.length });
                    } else {
                        steps.push(replaceAcross(idx, a, b, text));
                    }
                }
            });
        } finally { ours = false; }
        push({
            steps: steps, undone: false,
            swap: function () {
                var k;
                if (!this.undone) {
                    for (k = this.steps.length - 1; k >= 0; --k) undoStep(this.steps[k]);
                } else {
                    for (k = 0; k < this.steps.length; ++k) undoStep(this.steps[k]);
                }
                this.undone = !this.undone;
            }
        });
        changed();
        return last - first + 1;
    };
    z.selectionInIndex = function () {
        var r = range();
        if (!r) return null;
        var idx = getIndex();
        return [offsetOf(idx, r.startContainer, r.startOffset), offsetOf(idx, r.endContainer, r.endOffset)];
    };

    // ---- Tables. The table and cell come from the selection's focus, never from a point of the screen.
    var lastTable = null;
    function controlOf(r) {
        if (!r || r.startContainer !== r.endContainer || r.endOffset !== r.startOffset + 1) return null;
        var n = r.startContainer.childNodes[r.startOffset];
        return n && n.nodeType === 1 && (n.tagName === 'IMG' || n.tagName === 'TABLE') ? n : null;
    }
    function spanOf(el, name) {
        var v = el.getAttribute(name);
        if (v === null || v === '') return 1;
        var n = parseInt(v, 10);
        return isNaN(n) ? 1 : n;
    }
    function contains(r, el) {
        var p = el.parentNode;
        if (!p) return false;
        var i = Array.prototype.indexOf.call(p.childNodes, el);
        return r.comparePoint(p, i) === 0 && r.comparePoint(p, i + 1) === 0 && !r.collapsed;
    }
    function tableContext() {
        var sel = window.getSelection();
        var r = range();
        if (!r) return null;
        var ctrl = controlOf(r);
        var focus = elementOf(sel.focusNode);
        var cell = focus ? focus.closest('td,th') : null;
        var table = ctrl && ctrl.tagName === 'TABLE' ? ctrl : cell ? cell.closest('table') : focus ? focus.closest('table') : null;
        if (!table) return { ctrl: ctrl ? ctrl.tagName : '', r: r };
        var startCell = elementOf(r.startContainer) && elementOf(r.startContainer).closest('td,th');
        var endCell = elementOf(r.endContainer) && elementOf(r.endContainer).closest('td,th');
        var multi = !r.collapsed && startCell !== endCell;
        return { table: table, cell: ctrl ? null : cell && cell.closest('table') === table ? cell : null, multi: multi,
                 whole: !!ctrl || contains(r, table), ctrl: ctrl ? ctrl.tagName : '', r: r };
    }
    function selectedCells(ctx) {
        var out = [];
        if (!ctx.multi) return out;
        var rows = ctx.table.rows;
        for (var i = 0; i < rows.length; ++i)
            for (var j = 0; j < rows[i].cells.length; ++j)
                if (ctx.r.intersectsNode(rows[i].cells[j])) out.push(rows[i].cells[j]);
        return out;
    }
    function place(table, cell) {
        var rows = table.rows;
        for (var i = 0; i < rows.length; ++i) {
            var j = Array.prototype.indexOf.call(rows[i].cells, cell);
            if (j >= 0) return [i, j];
        }
        return null;
    }
    // The states of the table commands.
    z.tableState = function () {
        var ctx = designOn() ? tableContext() : null;
        if (!ctx) return { inTable: false, cell: false, ctrl: '', whole: false };
        return { inTable: !!ctx.table, cell: !!ctx.table && (!!ctx.cell || ctx.multi), multi: !!ctx.multi,
                 ctrl: ctx.ctrl, whole: !!ctx.whole };
    };
    var states = z.states;
    z.states = function () {
        var s = states();
        s.table = z.tableState();
        // Undo and Redo also take our own steps, which the engine does not know.
        if (s.cmd.Undo && undoStack.length) s.cmd.Undo.e = s.design;
        if (s.cmd.Redo && redoStack.length) s.cmd.Redo.e = s.design;
        return s;
    };
    // The table around the selection: its rows' cell spans, the caret cell and the selected cells.
    z.tableInfo = function () {
        var ctx = tableContext();
        lastTable = ctx && ctx.table ? ctx.table : null;
        if (!lastTable) return null;
        var shape = [];
        var rows = lastTable.rows;
        for (var i = 0; i < rows.length; ++i) {
            var row = [];
            for (var j = 0; j < rows[i].cells.length; ++j) {
                var c = rows[i].cells[j];
                row.push([spanOf(c, 'colspan'), c.hasAttribute('rowspan') ? spanOf(c, 'rowspan') : 1]);
            }
            shape.push(row);
        }
        var caret = ctx.cell && !ctx.multi ? place(lastTable, ctx.cell) : null;
        var selected = selectedCells(ctx).map(function (c) { return place(lastTable, c); });
        return { shape: shape, caret: caret, selected: selected, whole: !!ctx.whole };
    };
    function beginTable(table) {
        return { table: table, copy: table.cloneNode(true), parent: table.parentNode, next: table.nextSibling };
    }
    function endTable(t) {
        var rec = swapRecord(t.table.isConnected ? t.table : null, t.copy, t.parent, t.next);
        push(rec);
        index = null;
        changed();
    }
    var copied = ['align', 'valign', 'bgcolor', 'nowrap', 'background', 'bordercolor', 'bordercolorlight', 'width', 'height'];
    function setSpan(el, name, v) {
        if (v === undefined || v === null || v < 0) return;
        if (v <= 1) el.removeAttribute(name); else el.setAttribute(name, String(v));
    }
    // Applies a change planned by the program (rows and cells named by their place before the change).
    z.tableApply = function (plan) {
        var table = lastTable;
        if (!designOn() || !table || !table.isConnected) return false;
        var rows = Array.prototype.slice.call(table.rows);
        var cells = rows.map(function (r) { return Array.prototype.slice.call(r.cells); });
        function cellAt(r, c) { return r >= 0 && r < cells.length && c >= 0 && c < cells[r].length ? cells[r][c] : null; }
        var t = beginTable(table);
        var newRows = {};
        ours = true;
        try {
            for (var i = 0; i < plan.length; ++i) {
                var e = plan[i], el, tr, before;
                if (e.k === 'removeTable') { table.parentNode.removeChild(table); break; }
                if (e.k === 'span') { el = cellAt(e.row, e.cell); if (el) { setSpan(el, 'colspan', e.colspan); setSpan(el, 'rowspan', e.rowspan); } }
                else if (e.k === 'removeCell') { el = cellAt(e.row, e.cell); if (el) el.remove(); }
                else if (e.k === 'removeRow') { if (rows[e.row]) rows[e.row].remove(); }
                else if (e.k === 'newRow') {
                    tr = document.createElement('tr');
                    var ref = rows[e.row];
                    if (ref) ref.parentNode.insertBefore(tr, ref); else rows[rows.length - 1].parentNode.appendChild(tr);
                    newRows[e.newRow] = tr;
                } else if (e.k === 'newCell' || e.k === 'move') {
                    tr = e.newRow >= 0 ? newRows[e.newRow] : rows[e.toRow];
                    if (!tr) continue;
                    before = e.newRow >= 0 ? null : cellAt(e.toRow, e.before);
                    if (e.k === 'move') {
                        el = cellAt(e.row, e.cell);
                        if (!el) continue;
                        setSpan(el, 'rowspan', e.rowspan);
                    } else {
                        var src = cellAt(e.copyRow, e.copyCell);
                        el = document.createElement(src ? src.tagName.toLowerCase() : 'td');
                        if (src) copied.forEach(function (a) { if (src.hasAttribute(a)) el.setAttribute(a, src.getAttribute(a)); });
                        setSpan(el, 'colspan', e.colspan);
                        setSpan(el, 'rowspan', e.rowspan);
                        el.innerHTML = '&nbsp;';
                    }
                    tr.insertBefore(el, before && before.parentNode === tr ? before : null);
                }
            }
        } finally { ours = false; }
        endTable(t);
        return true;
    };
    // "Insert Cell" and "Delete Cells": the caret cell, else the selected cells.
    z.tableCells = function (insert) {
        var ctx = designOn() ? tableContext() : null;
        if (!ctx || !ctx.table || ctx.whole) return false;
        var list = ctx.cell && !ctx.multi ? [ctx.cell] : selectedCells(ctx);
        if (!list.length) return false;
        var t = beginTable(ctx.table);
        ours = true;
        try {
            if (insert) {
                var td = document.createElement(list[0].tagName.toLowerCase());
                td.innerHTML = '&nbsp;';
                list[0].parentNode.insertBefore(td, list[0]);
            } else {
                for (var i = list.length - 1; i >= 0; --i) list[i].remove();
            }
        } finally { ours = false; }
        endTable(t);
        return true;
    };
    // "Merge Cells": the selected cells of the first row they touch become its first selected cell, spanning them.
    z.mergeCells = function () {
        var ctx = designOn() ? tableContext() : null;
        if (!ctx || !ctx.table) return false;
        var list = selectedCells(ctx);
        if (list.length < 2) return false;
        var row = list[0].parentNode;
        var same = list.filter(function (c) { return c.parentNode === row; });
        if (same.length < 2) return false;
        var t = beginTable(ctx.table);
        ours = true;
        try {
            var first = same[0], span = spanOf(first, 'colspan');
            for (var i = 1; i < same.length; ++i) {
                span += spanOf(same[i], 'colspan');
                while (same[i].firstChild) first.appendChild(same[i].firstChild);
                same[i].remove();
            }
            setSpan(first, 'colspan', span);
        } finally { ours = false; }
        endTable(t);
        return true;
    };
    z.tableProps = function () {
        var t = lastTable;
        if (!t) return null;
        var at = function (n) { return t.getAttribute(n) || ''; };
        return { width: at('width'), align: at('align'), bgcolor: at('bgcolor'), bordercolor: at('bordercolor'),
                 background: at('background'), border: at('border'), cellspacing: at('cellspacing'),
                 cellpadding: at('cellpadding') };
    };
    function writeAttrs(el, values) {
        for (var k in values) {
            if (values[k] === '' || values[k] === null || values[k] === false) el.removeAttribute(k);
            else el.setAttribute(k, values[k] === true ? '' : String(values[k]));
        }
    }
    z.setTableProps = function (values) {
        var table = lastTable;
        if (!designOn() || !table || !table.isConnected) return false;
        var t = beginTable(table);
        ours = true;
        try { writeAttrs(table, values); } finally { ours = false; }
        endTable(t);
        return true;
    };
    var cellTargets = [];
    z.cellProps = function () {
        var ctx = designOn() ? tableContext() : null;
        cellTargets = [];
        if (!ctx || !ctx.table) return null;
        lastTable = ctx.table;
        cellTargets = ctx.cell && !ctx.multi ? [ctx.cell] : selectedCells(ctx);
        if (!cellTargets.length) return null;
        var c = cellTargets[0];
        var at = function (n) { return c.getAttribute(n) || ''; };
        return { bgcolor: at('bgcolor'), bordercolor: at('bordercolor'), align: at('align'), valign: at('valign'),
                 nowrap: c.hasAttribute('nowrap'), width: at('width'), height: at('height'),
                 background: at('background'), count: cellTargets.length };
    };
    // Writes only the fields given (the ones the user changed) to every target cell.
    z.setCellProps = function (values) {
        if (!designOn() || !cellTargets.length || !lastTable || !lastTable.isConnected) return false;
        var t = beginTable(lastTable);
        ours = true;
        try { cellTargets.forEach(function (c) { writeAttrs(c, values); }); } finally { ours = false; }
        endTable(t);
        return true;
    };
    // Inserts a new table at the selection, after the paragraph holding it (a table inside a paragraph does
    // not survive a save), as one step of our own.
    z.insertTable = function (html) {
        if (!designOn()) return false;
        var r = range();
        if (r && !r.collapsed) { document.execCommand('delete'); r = range(); }
        var box = document.createElement('div');
        box.innerHTML = html;
        var table = box.querySelector('table');
        if (!table) return false;
        var parent, next;
        if (!r) { parent = document.body; next = null; }
        else {
            var block = elementOf(r.startContainer);
            block = block ? block.closest('p,h1,h2,h3,h4,h5,h6,pre,address') : null;
            if (block && block !== document.body) { parent = block.parentNode; next = block.nextSibling; }
            else {
                var n = r.startContainer;
                if (n.nodeType === 3) { n = n.splitText(r.startOffset); parent = n.parentNode; next = n; }
                else { parent = n; next = n.childNodes[r.startOffset] || null; }
            }
        }
        ours = true;
        try { parent.insertBefore(table, next); } finally { ours = false; }
        push(swapRecord(table, null, parent, next));
        var first = table.querySelector('td,th');
        if (first) { var c = document.createRange(); c.setStart(first, 0); c.collapse(true); var sel = window.getSelection(); sel.removeAllRanges(); sel.addRange(c); }
        index = null;
        changed();
        return true;
    };
    // "SHow Borders": a sheet of this page only, never part of the document's markup.
    var borderSheet = null;
    z.showBorders = function (on) {
        if (!document.adoptedStyleSheets) return false;
        if (!borderSheet) {
            borderSheet = new CSSStyleSheet();
            borderSheet.replaceSync('table, table td, table th { outline: 1px dashed #9a9a9a; outline-offset: -1px; }');
        }
        var list = Array.prototype.filter.call(document.adoptedStyleSheets, function (s) { return s !== borderSheet; });
        if (on) list.push(borderSheet);
        document.adoptedStyleSheets = list;
        return true;
    };
})();
