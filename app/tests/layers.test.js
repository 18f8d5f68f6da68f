// The launcher's code depends one way, in the back end (app/src) and in the page (app/ui/js) alike: nothing
// includes or imports what stands above it, and no file reaches, directly or through others, a file that reaches
// it back. Around such a circle the back end's headers compile only in the order they happen to be read, and the
// page's modules work only while the one that happens to run first defines what the others read as they load.
// An include or an import counts however it is spelled: each is followed to the file the compiler or the web view
// would read, and one that cannot be followed is reported rather than passed over.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const PROJECT = path.join(__dirname, '..', '..');
const BACK_END = 'app/src';
const PAGE = 'app/ui/js';

// Every circle of `edges` (a unit to the units it uses), once each: one shortest path around each group of units
// that reach each other, from the group's first unit in name order back to it ("a > b > a"), followed by the
// group's other units.
function circles(edges) {
    const next = (unit) => edges.get(unit) || [];
    // Tarjan's strongly connected components, without recursion depth to speak of at these sizes.
    let counter = 0;
    const index = new Map();
    const low = new Map();
    const stack = [];
    const onStack = new Set();
    const groups = [];
    const visit = (unit) => {
        index.set(unit, counter);
        low.set(unit, counter++);
        stack.push(unit);
        onStack.add(unit);
        for (const to of next(unit)) {
            if (!index.has(to)) {
                visit(to);
                low.set(unit, Math.min(low.get(unit), low.get(to)));
            } else if (onStack.has(to)) {
                low.set(unit, Math.min(low.get(unit), index.get(to)));
            }
        }
        if (low.get(unit) !== index.get(unit)) return;
        const group = [];
        for (let member; member !== unit; ) {
            member = stack.pop();
            onStack.delete(member);
            group.push(member);
        }
        if (group.length > 1 || next(unit).includes(unit)) groups.push(group.sort());
    };
    for (const unit of [...edges.keys()].sort()) if (!index.has(unit)) visit(unit);
    // One way around each group: a breadth-first search inside it, from its first unit back to that unit.
    return groups
        .map((group) => {
            const inside = new Set(group);
            const start = group[0];
            const cameFrom = new Map();
            const queue = [start];
            while (queue.length) {
                const unit = queue.shift();
                for (const to of next(unit)) {
                    if (!inside.has(to) || cameFrom.has(to)) continue;
                    cameFrom.set(to, unit);
                    if (to === start) queue.length = 0;
                    else queue.push(to);
                    if (to === start) break;
                }
            }
            const between = [];
            for (let unit = cameFrom.get(start); unit !== start; unit = cameFrom.get(unit)) between.unshift(unit);
            const around = [start, ...between];
            const besides = group.filter((unit) => !around.includes(unit));
            const trail = [...around, start].join(' > ');
            return besides.length ? `${trail}; in the same tangle: ${besides.join(', ')}` : trail;
        })
        .sort();
}

// Every file's uses, with the units that own them: a group of each unit's edges between owners, self-uses left out.
function ownerEdges(edges, ownerOf) {
    const owners = new Map();
    for (const [from, tos] of edges) {
        const owner = ownerOf(from);
        if (!owners.has(owner)) owners.set(owner, []);
        for (const to of tos) {
            const other = ownerOf(to);
            if (other !== owner && !owners.get(owner).includes(other)) owners.get(owner).push(other);
        }
    }
    return owners;
}

// `file` under `folder` as a path with forward slashes; null when it lies outside.
function inside(folder, file) {
    const relative = path.relative(folder, file);
    if (relative === '' || relative.startsWith('..') || path.isAbsolute(relative)) return null;
    return relative.split(path.sep).join('/');
}

function isFile(candidate) {
    try {
        return fs.statSync(candidate).isFile();
    } catch {
        return false;
    }
}

// --- The back end -----------------------------------------------------------------------------------------------

// Where the compiler looks for a back-end file's includes after the including file's own folder (which it reads
// first for a quoted name only): app/src and its include/, then the public include folders of what hy::app links.
const SEARCHED = ['app/src', 'app/src/include', 'app/shell/include', 'app/context/include', 'hy-client/include',
    'hy-core/include'];

// The includes of a source file as the preprocessor reads them: a backslash at a line's end joins the next line,
// a comment in a directive counts as a space, "%:" is "#". Each is a name in quotes or angle brackets, or a
// directive the check cannot follow (a macro, say), given as its text.
function includesIn(source) {
    const named = [];
    const unreadable = [];
    for (const line of source.replace(/\\\r?\n/g, '').split('\n')) {
        const text = line.replace(/\/\*.*?\*\//g, ' ');
        const directive = /^\s*(?:#|%:)\s*(?:include|include_next|import)(?![\w$])\s*(.*)$/.exec(text);
        if (!directive) continue;
        const header = /^(?:"([^"]+)"|<([^>]+)>)/.exec(directive[1]);
        if (header) named.push({ name: header[1] ?? header[2], quoted: header[1] !== undefined, text: line.trim() });
        else unreadable.push(line.trim());
    }
    return { named, unreadable };
}

// The back end's files (its tests stand above it all and are left out), each with the back-end files it includes,
// found as the compiler finds them and named by the real file they lead to (through any link). An include found
// nowhere in the project (a system header) or outside app/src lies outside the back end. Every back-end file an
// include reaches is read too, whatever its kind. `misnamed` are includes that do not name their file from app/src
// (or from its include/ for the public header); `unreadable` those the check cannot follow.
function backEndIncludes(project) {
    const backEnd = fs.realpathSync(path.join(project, BACK_END));
    const files = [];
    const walk = (folder) => {
        for (const entry of fs.readdirSync(path.join(backEnd, folder), { withFileTypes: true })) {
            const name = folder ? `${folder}/${entry.name}` : entry.name;
            if (entry.isDirectory()) {
                if (name !== 'tests') walk(name);
            } else if (entry.isFile() && /\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc|ipp)$/.test(entry.name)) {
                files.push(name);
            }
        }
    };
    walk('');
    const includes = new Map();
    const misnamed = [];
    const unreadable = [];
    const queue = files.sort();
    while (queue.length) {
        const file = queue.shift();
        if (includes.has(file)) continue;
        const spelled = includesIn(fs.readFileSync(path.join(backEnd, file), 'utf8'));
        for (const text of spelled.unreadable) unreadable.push(`${file}: ${text}`);
        const found = [];
        for (const { name, quoted, text } of spelled.named) {
            const folders = SEARCHED.map((folder) => path.join(project, folder));
            if (quoted) folders.unshift(path.dirname(path.join(backEnd, file)));
            const at = folders.map((folder) => path.resolve(folder, name)).find(isFile);
            const target = at && inside(backEnd, fs.realpathSync(at));
            if (!target) continue;
            if (name !== target.replace(/^include\//, '')) misnamed.push(`${file}: ${text}`);
            if (!found.includes(target)) found.push(target);
            queue.push(target);
        }
        includes.set(file, found);
    }
    return { includes, misnamed, unreadable };
}

// The folder a back-end file belongs to: its first folder under app/src, or "." for the top, whose public header
// lies under include/.
function folderOf(file) {
    const first = file.split('/')[0];
    return file.includes('/') && first !== 'include' ? first : '.';
}

// The folder a README names: itself for a folder ("library/"), the file's for a file ("library/channels.hpp").
function folderNamed(name) {
    return name.endsWith('/') ? name.slice(0, -1) : folderOf(name);
}

// What each folder's README.md says the folder may include: the names in backticks on its "May include:" line, a
// folder ("library/", any of its files) or a file ("library/channels.hpp"). Null when the folder says nothing.
function mayInclude(backEnd, folder) {
    const readme = path.join(backEnd, folder, 'README.md');
    if (!fs.existsSync(readme)) return null;
    const line = fs
        .readFileSync(readme, 'utf8')
        .split('\n')
        .find((text) => text.startsWith('May include:'));
    if (line === undefined) return null;
    return [...line.matchAll(/`([^`]+)`/g)].map((m) => m[1]);
}

// What breaks the back end's rules in the project at `project`, each kind a list (all empty when none does).
function backEndFindings(project) {
    const backEnd = path.join(project, BACK_END);
    const { includes, misnamed, unreadable } = backEndIncludes(project);
    const folders = [...new Set([...includes.keys()].map(folderOf))].sort();
    const rules = new Map(folders.map((folder) => [folder, mayInclude(backEnd, folder)]));
    const rulesOf = (folder) => rules.get(folder) || [];
    const unsaid = folders.filter((folder) => rules.get(folder) === null);
    const unknown = folders.flatMap((folder) =>
        rulesOf(folder).filter((name) => !fs.existsSync(path.join(backEnd, name))).map((name) => `${folder}: ${name}`));
    const allowed = (from, to) => {
        const folder = folderOf(from);
        if (folderOf(to) === folder) return true;
        return rulesOf(folder).some((name) => (name.endsWith('/') ? folderOf(to) === folderNamed(name) : to === name));
    };
    const refused = [];
    for (const [from, tos] of includes) {
        for (const to of tos) if (!allowed(from, to)) refused.push(`${from} includes ${to}`);
    }
    const said = new Map(folders.map((folder) => [folder, rulesOf(folder).map(folderNamed)]));
    return {
        unsaid,
        unknown,
        refused,
        misnamed,
        unreadable,
        saidCircles: circles(said),
        folderCircles: circles(ownerEdges(includes, folderOf)),
        fileCircles: circles(includes),
    };
}

test('the back end includes only what each folder\'s README lets it, and nothing includes itself back', () => {
    const found = backEndFindings(PROJECT);
    assert.deepEqual(found.unsaid, [], 'folders whose README.md has no "May include:" line');
    assert.deepEqual(found.unknown, [], 'names on a "May include:" line that are no folder or file of the back end');
    assert.deepEqual(found.refused, [], 'includes that the including folder\'s README does not allow');
    assert.deepEqual(found.misnamed, [], 'includes that do not name their file from app/src');
    assert.deepEqual(found.unreadable, [], 'includes that name no file the check can follow');
    // What the READMEs allow is itself one way: floors, not folders that may each include the other.
    assert.deepEqual(found.saidCircles, [], 'folders whose READMEs let them include each other');
    assert.deepEqual(found.folderCircles, [], 'folders that include each other');
    assert.deepEqual(found.fileCircles, [], 'files that include each other');
});

// --- The page ---------------------------------------------------------------------------------------------------

// The page's address: its modules are js/{name}.js under it, served by the launcher's own scheme.
const PAGE_ADDRESS = 'app://localhost/';

// Names after which a slash begins a regular expression rather than a division.
const BEFORE_AN_EXPRESSION = new Set(['return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void',
    'throw', 'case', 'do', 'else', 'yield', 'await']);

// The escapes of a string literal's text, resolved.
function cooked(raw) {
    const simple = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', v: '\v', 0: '\0' };
    const escape = /\\(?:x([0-9a-fA-F]{2})|u\{([0-9a-fA-F]+)\}|u([0-9a-fA-F]{4})|(\r\n|[\r\n\u2028\u2029])|([\s\S]))/g;
    return raw.replace(escape, (_, hex, braced, unicode, lineBreak, other) => {
        if (hex || unicode) return String.fromCharCode(parseInt(hex || unicode, 16));
        if (braced) return String.fromCodePoint(parseInt(braced, 16));
        if (lineBreak) return '';
        return simple[other] ?? other;
    });
}

// A module's tokens, as far as its imports need them: names, punctuation, strings with their text resolved (a
// template without substitutions is one too), the parts of other templates, regular expressions and numbers;
// comments are left out. Each token has its offset in the source.
function tokens(source) {
    const out = [];
    const braces = []; // for each brace open: true where it began a template's substitution
    let i = source.startsWith('#!') ? source.indexOf('\n') + 1 || source.length : 0;
    const push = (type, value, at) => out.push({ type, value, at });
    // The rest of a template from `i`: a string when it ends before any substitution.
    const template = (at, whole) => {
        let raw = '';
        while (i < source.length) {
            const c = source[i];
            if (c === '\\') {
                raw += source.slice(i, i + 2);
                i += 2;
            } else if (c === '`') {
                i++;
                return push(whole ? 'string' : 'template', cooked(raw), at);
            } else if (c === '$' && source[i + 1] === '{') {
                i += 2;
                braces.push(true);
                return push('template', cooked(raw), at);
            } else {
                raw += c;
                i++;
            }
        }
        return push('template', cooked(raw), at);
    };
    const slashBeginsExpression = () => {
        const last = out[out.length - 1];
        if (!last) return true;
        if (last.type === 'name') return BEFORE_AN_EXPRESSION.has(last.value);
        if (last.type === 'punct') return ![')', ']', '}'].includes(last.value);
        return false;
    };
    while (i < source.length) {
        const at = i;
        const c = source[i];
        if (/\s/.test(c)) {
            i++;
        } else if (source.startsWith('//', i)) {
            const end = source.indexOf('\n', i);
            i = end < 0 ? source.length : end;
        } else if (source.startsWith('/*', i)) {
            const end = source.indexOf('*/', i + 2);
            i = end < 0 ? source.length : end + 2;
        } else if (c === '\'' || c === '"') {
            let raw = '';
            for (i++; i < source.length && source[i] !== c && source[i] !== '\n'; i++) {
                if (source[i] === '\\') raw += source[i++];
                raw += source[i];
            }
            i++;
            push('string', cooked(raw), at);
        } else if (c === '`') {
            i++;
            template(at, true);
        } else if (c === '}' && braces[braces.length - 1] === true) {
            braces.pop();
            i++;
            template(at, false);
        } else if (c === '/' && slashBeginsExpression()) {
            let inClass = false;
            for (i++; i < source.length && source[i] !== '\n' && (inClass || source[i] !== '/'); i++) {
                if (source[i] === '\\') i++;
                else if (source[i] === '[') inClass = true;
                else if (source[i] === ']') inClass = false;
            }
            for (i++; i < source.length && /[a-z]/i.test(source[i]); i++);
            push('regex', source.slice(at, i), at);
        } else if (/[A-Za-z_$\u0080-\uffff]/.test(c)) {
            for (i++; i < source.length && /[\w$\u0080-\uffff]/.test(source[i]); i++);
            push('name', source.slice(at, i), at);
        } else if (/[0-9]/.test(c) || (c === '.' && /[0-9]/.test(source[i + 1]))) {
            for (i++; i < source.length && /[\w.]/.test(source[i]); i++);
            push('number', source.slice(at, i), at);
        } else {
            const value = source.startsWith('...', i) ? '...' : c;
            i += value.length;
            if (value === '{') braces.push(false);
            if (value === '}') braces.pop();
            push('punct', value, at);
        }
    }
    return out;
}

// The module addresses a page module imports, in every form: `import … from`, `import '…'`, `export … from` and
// `import(…)`, each with its offset in the source; and the offsets of imports the check cannot follow (an address
// computed at run time).
function importsIn(source) {
    const list = tokens(source);
    const at = (k) => list[k] || { type: 'end', value: '' };
    const is = (k, value) => at(k).type === 'punct' && at(k).value === value;
    // From the bindings of an import or the names an export passes on, to the string after their `from`: its
    // index, or -1 where none follows.
    const fromAfter = (k) => {
        for (let depth = 0; k < list.length; k++) {
            const token = list[k];
            if (token.type === 'punct' && token.value === '{') depth++;
            else if (token.type === 'punct' && token.value === '}') depth--;
            else if (depth > 0) continue;
            else if (token.type === 'name' && token.value === 'from' && at(k + 1).type === 'string') return k + 1;
            else if (token.type !== 'name' && !is(k, ',') && !is(k, '*')) return -1;
        }
        return -1;
    };
    const addresses = [];
    const unreadable = [];
    for (let k = 0; k < list.length; k++) {
        const token = list[k];
        if (token.type !== 'name' || is(k - 1, '.')) continue; // a property of something
        if (token.value === 'import') {
            if (is(k + 1, '.') || is(k + 1, ':')) continue; // import.meta, or a key of an object
            if (is(k + 1, '(')) {
                if (at(k + 2).type === 'string' && (is(k + 3, ')') || is(k + 3, ','))) addresses.push(list[k + 2]);
                else unreadable.push(token.at);
                continue;
            }
            const from = at(k + 1).type === 'string' ? k + 1 : fromAfter(k + 1);
            if (from < 0) unreadable.push(token.at);
            else addresses.push(list[from]);
        } else if (token.value === 'export' && (is(k + 1, '*') || is(k + 1, '{'))) {
            const from = fromAfter(k + 1);
            if (from >= 0) addresses.push(list[from]);
            else if (is(k + 1, '*')) unreadable.push(token.at);
        }
    }
    return { addresses: addresses.map((token) => ({ address: token.value, at: token.at })), unreadable };
}

// The page module that `address`, imported by module `from`, leads to; null when it leads to none. The web view
// takes an address that begins with "/", "./" or "../" from the importing module's own and any other only when
// it is whole; the launcher's file server then reads its path without the query, with one slash at the end
// dropped and its %XX escapes decoded, whatever the host.
function pageModule(address, from, modules) {
    let url;
    try {
        url = /^\.{0,2}\//.test(address) ? new URL(address, `${PAGE_ADDRESS}js/${from}.js`) : new URL(address);
    } catch {
        return null;
    }
    if (url.protocol !== new URL(PAGE_ADDRESS).protocol) return null;
    let file = url.pathname.replace(/\/$/, '');
    try {
        file = decodeURIComponent(file);
    } catch {
        return null;
    }
    const module = /^\/?js\/([^/]+)\.js$/.exec(file);
    return module && modules.has(module[1]) ? module[1] : null;
}

const UNREADABLE = 'an import whose address the check cannot read';
const NO_MODULE = 'is no module of the page';

// What breaks the page's order in the project at `project`, each kind a list (all empty when nothing does). The
// modules depend one way, bottom to top: the pure rules, the drawing primitives, the state, the views (none of
// which imports another), main.js.
function pageFindings(project) {
    const folder = path.join(project, PAGE);
    const files = fs.readdirSync(folder).filter((file) => file.endsWith('.js'));
    const modules = new Set(files.map((file) => file.slice(0, -3)));
    const imports = new Map();
    const unresolved = [];
    for (const module of [...modules].sort()) {
        const source = fs.readFileSync(path.join(folder, `${module}.js`), 'utf8');
        const where = (offset) => `${module}.js line ${source.slice(0, offset).split('\n').length}`;
        const { addresses, unreadable } = importsIn(source);
        for (const offset of unreadable) unresolved.push(`${where(offset)}: ${UNREADABLE}`);
        const found = [];
        for (const { address, at } of addresses) {
            const to = pageModule(address, module, modules);
            if (to === null) unresolved.push(`${where(at)}: "${address}" ${NO_MODULE}`);
            else if (!found.includes(to)) found.push(to);
        }
        imports.set(module, found);
    }
    const LAYERS = { rules: 0, draw: 1, state: 2, main: 4 };
    const layer = (name) => LAYERS[name] ?? 3; // every other module is a view
    const upward = [];
    for (const [from, names] of imports) {
        for (const to of names) if (layer(to) >= layer(from)) upward.push(`${from} imports ${to}`);
    }
    return { upward, unresolved, circles: circles(imports) };
}

test('the page\'s modules import only the layers below them', () => {
    const found = pageFindings(PROJECT);
    assert.deepEqual(found.upward, [], 'imports of a module in the same layer or above');
    assert.deepEqual(found.unresolved, [], 'imports that lead to no module of the page');
    assert.deepEqual(found.circles, [], 'modules that import each other');
});

// --- The check itself -------------------------------------------------------------------------------------------

// A copy of the project's `folder` (at the same path) in a project of its own, with `change` made to it, for as
// long as `check` runs; what `check` answers.
function inCopy(folder, change, check) {
    const project = fs.mkdtempSync(path.join(os.tmpdir(), 'hy-layers-'));
    try {
        const source = path.join(PROJECT, folder);
        fs.cpSync(source, path.join(project, folder), {
            recursive: true,
            filter: (file) => path.basename(file) !== 'tests' || path.dirname(file) !== source,
        });
        change(project);
        return check(project);
    } finally {
        fs.rmSync(project, { recursive: true, force: true });
    }
}

// Adds `text` in lines of its own at the end of `file` (made where it is missing); answers the number of its
// first line.
function append(file, text) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const source = (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '').replace(/\n*$/, '\n');
    fs.writeFileSync(file, `${source}${text}\n`);
    return source.split('\n').length;
}

const none = (found) => Object.fromEntries(Object.keys(found).map((kind) => [kind, []]));

test('an include that leads upward is found however it is spelled, and one that cannot be followed is reported', () => {
    // base/ may include nothing else of the back end; library/channels.hpp stands above it.
    const cases = [
        { name: 'in quotes', line: '#include "library/channels.hpp"' },
        { name: 'in angle brackets', line: '#include <library/channels.hpp>' },
        { name: 'with spaces around the hash', line: '  #  include   <library/channels.hpp>' },
        { name: 'with a comment in the directive', line: '#/* lower */include "library/channels.hpp"' },
        { name: 'on a continued line', line: '#inc\\\nlude <library/channels.hpp>' },
        { name: 'with the digraph of the hash', line: '%:include <library/channels.hpp>' },
        { name: 'from beside the including file', line: '#include "../library/channels.hpp"', misnamed: true },
        {
            name: 'from beside a file deeper down, as only its own folder leads',
            file: 'base/detail/lower.hpp',
            line: '#include "../../library/channels.hpp"',
            misnamed: true,
        },
        { name: 'out of a searched folder and back', line: '#include <../src/library/channels.hpp>', misnamed: true },
        { name: 'through the project', line: '#include "../../../app/src/library/channels.hpp"', misnamed: true },
        { name: 'by its absolute path', line: (p) => `#include "${p}/app/src/library/channels.hpp"`, misnamed: true },
        {
            name: 'through a link',
            line: '#include "base/lower.hpp"',
            link: ['base/lower.hpp', '../library/channels.hpp'],
            misnamed: true,
        },
    ];
    for (const c of cases) {
        const file = c.file || 'base/app.cpp';
        const found = inCopy(BACK_END, (project) => {
            if (c.link) fs.symlinkSync(c.link[1], path.join(project, BACK_END, c.link[0]));
            append(path.join(project, BACK_END, file), typeof c.line === 'function' ? c.line(project) : c.line);
        }, backEndFindings);
        const upward = `${file} includes library/channels.hpp`;
        assert.ok(found.refused.includes(upward), `${c.name}: ${JSON.stringify(found)}`);
        assert.equal(found.misnamed.some((text) => text.startsWith(`${file}: `)), Boolean(c.misnamed), c.name);
    }

    const unreadable = inCopy(BACK_END, (project) => append(path.join(project, BACK_END, 'base/app.cpp'),
        '#define LOWER "library/channels.hpp"\n#include LOWER'), backEndFindings);
    assert.deepEqual(unreadable, { ...none(unreadable), unreadable: ['base/app.cpp: #include LOWER'] });

    // Neither a comment nor a header outside the back end is an include of it.
    const unchanged = inCopy(BACK_END, (project) => append(path.join(project, BACK_END, 'base/app.cpp'),
        '// #include <library/channels.hpp>\n#include <vector>\n#include "hy/core/clock.hpp"'), backEndFindings);
    assert.deepEqual(unchanged, none(unchanged));
});

test('an import that leads upward is found however it is spelled, and one that cannot be followed is reported', () => {
    // rules.js stands at the bottom; state.js above it.
    const cases = [
        { name: 'from beside', line: 'import { state } from \'./state.js\';' },
        { name: 'through the folder', line: 'import \'../js/state.js\';' },
        { name: 'from the page\'s root', line: 'import { state } from "/js/state.js";' },
        { name: 'by its whole address', line: 'import { state } from \'app://localhost/js/state.js\';' },
        { name: 'with a query', line: 'import \'./state.js?again\';' },
        { name: 'with a slash at the end', line: 'import \'./state.js/\';' },
        { name: 'with a %XX escape', line: 'import \'./st%61te.js\';' },
        { name: 'with an escape in the string', line: 'import \'./st\\x61te.js\';' },
        {
            name: 'over lines, with a binding named from',
            line: 'import from, {\n    state as s,\n} from\n    \'./state.js\';',
        },
        { name: 'passed on', line: 'export { state } from \'./state.js\';' },
        { name: 'all passed on', line: 'export * as all from \'./state.js\';' },
        { name: 'at run time', line: 'const later = () => import(\'./state.js\');' },
        { name: 'at run time, in backquotes', line: 'const later = async () => (await import(`./state.js`)).state;' },
        { name: 'after an expression with quotes in it', line: 'const quotes = /[\'"`]/g; import \'./state.js\';' },
    ];
    for (const c of cases) {
        const found = inCopy(PAGE, (project) => append(path.join(project, PAGE, 'rules.js'), c.line), pageFindings);
        assert.deepEqual(found.upward, ['rules imports state'], `${c.name}: ${JSON.stringify(found)}`);
        assert.deepEqual(found.unresolved, [], c.name);
    }

    const unresolved = [
        { line: 'const later = (name) => import(`./${name}.js`);', finding: UNREADABLE },
        { line: 'const later = () => import(\'./st\' + \'ate.js\');', finding: UNREADABLE },
        { line: 'import \'state.js\';', finding: `"state.js" ${NO_MODULE}` },
        { line: 'import \'./state\';', finding: `"./state" ${NO_MODULE}` },
        { line: 'import \'http://127.0.0.1/js/state.js\';', finding: `"http://127.0.0.1/js/state.js" ${NO_MODULE}` },
    ];
    for (const c of unresolved) {
        let first;
        const found = inCopy(PAGE, (project) => {
            first = append(path.join(project, PAGE, 'rules.js'), c.line);
        }, pageFindings);
        assert.deepEqual(found, { ...none(found), unresolved: [`rules.js line ${first}: ${c.finding}`] }, c.line);
    }

    // Neither a comment, a string, import.meta nor another object's import is an import.
    const unchanged = inCopy(PAGE, (project) => append(path.join(project, PAGE, 'rules.js'), [
        '// import { state } from \'./state.js\';',
        '/* export * from \'./state.js\'; */',
        'const said = "import \'./state.js\'", also = `export * from \'./state.js\'`;',
        'const here = import.meta.url, loader = { import: (address) => address };',
        'loader.import(\'./state.js\');',
    ].join('\n')), pageFindings);
    assert.deepEqual(unchanged, none(unchanged));
});

test('a circle is found however long, once, and a one-way graph has none', () => {
    const graph = (pairs) => {
        const edges = new Map();
        for (const [from, to] of pairs) {
            if (!edges.has(from)) edges.set(from, []);
            if (to) edges.get(from).push(to);
        }
        return edges;
    };
    const cases = [
        { name: 'one way, a diamond', pairs: [['a', 'b'], ['a', 'c'], ['b', 'd'], ['c', 'd'], ['d']], want: [] },
        { name: 'a unit that uses itself', pairs: [['a', 'a']], want: ['a > a'] },
        { name: 'two that use each other', pairs: [['b', 'a'], ['a', 'b']], want: ['a > b > a'] },
        { name: 'through others', pairs: [['a', 'b'], ['b', 'c'], ['c', 'd'], ['d', 'a'], ['x', 'a']], want: ['a > b > c > d > a'] },
        { name: 'two circles apart', pairs: [['a', 'b'], ['b', 'a'], ['b', 'c'], ['c', 'd'], ['d', 'c']], want: ['a > b > a', 'c > d > c'] },
        { name: 'the shortest way round', pairs: [['a', 'b'], ['b', 'c'], ['c', 'a'], ['b', 'a']], want: ['a > b > a; in the same tangle: c'] },
    ];
    for (const c of cases) assert.deepEqual(circles(graph(c.pairs)), c.want, c.name);
    // Folders: a file of one that includes a file of the other, both ways, whatever the files.
    const files = graph([['game/game.cpp', 'library/folder_users.hpp'], ['library/folders.cpp', 'game/game.hpp'], ['game/game.hpp']]);
    assert.deepEqual(circles(files), []);
    assert.deepEqual(circles(ownerEdges(files, folderOf)), ['game > library > game']);
});
