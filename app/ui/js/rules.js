// The page's pure rules: formatting, what the launch bar says for a channel (`describe`), the options menu, the
// channel selection and the self-test report. No DOM and no shell: Node's tests load this module directly.

export const MAIN_VIEWS = ['play', 'notes', 'settings', 'admin'];
const CHANNEL_LABEL = { live: 'Live', test: 'Test' };
export const CHANNEL_IDS = ['live', 'test'];
export const GAME = 'Halcyra';
export const GAME_LEDE = 'Your story starts with a pickaxe.';
export const EXPIRED = 'Your sign-in expired. Sign in again to continue.';
export const EXPIRED_DURING_JOB = 'Your sign-in expired. Sign in again and press Resume to keep downloading.';
const AVATAR_HOST = 'https://cdn.discordapp.com';
export const NEWS_ON_PLAY = 12;
export const POLL_MS = 30000;
export const STALE_MS = 300000;
export const STALE_WHEN_SHOWN_MS = 60000;

export function bytes(value) {
    const n = typeof value === 'number' && !Number.isNaN(value) ? value : 0;
    if (n >= 1e9) return `${(n / 1e9).toFixed(n < 1e10 ? 1 : 0)} GB`;
    if (n >= 1e6) return `${Math.round(n / 1e6)} MB`;
    if (n >= 1e3) return `${Math.round(n / 1e3)} KB`;
    return `${n} B`;
}

export function duration(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
    if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} s`;
    if (seconds < 3600) return `${Math.ceil(seconds / 60)} min`;
    // The minutes are rounded on their own, so 7,170 s reads "1 h 60 min": carrying would hide that it is nearly 2 h.
    return `${Math.floor(seconds / 3600)} h ${Math.round((seconds % 3600) / 60)} min`;
}

function parseDate(iso) {
    if (typeof iso !== 'string' || iso === '') return null;
    const date = new Date(iso);
    return Number.isNaN(date.getTime()) ? null : date;
}

// Formatters are built once: a locale lookup per call costs more than drawing the row it is for.
const SHORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const SHORT_DATE_YEAR = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
const LONG_DATE = new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' });

export function when(iso, now = Date.now()) {
    const date = parseDate(iso);
    if (!date) return '';
    const s = (now - date.getTime()) / 1000;
    if (s < 90) return 'just now';
    if (s < 3600) return `${Math.round(s / 60)} min ago`;
    if (s < 86400) return `${Math.round(s / 3600)} h ago`;
    if (s < 172800) return 'yesterday';
    return (date.getFullYear() === new Date(now).getFullYear() ? SHORT_DATE : SHORT_DATE_YEAR).format(date);
}

export function dateLong(iso) {
    const date = parseDate(iso);
    if (!date) return '';
    return LONG_DATE.format(date);
}

export function labelOf(id) {
    return CHANNEL_LABEL[id] || id;
}

export function newState() {
    return {
        version: '',
        server: '',
        settings: null,
        profile: null,
        view: 'boot',
        channels: [],
        news: [],
        selected: 'live',
        job: null,
        tick: null,
        game: null,
        errors: {},
        signin: { waiting: false, error: '' },
        offline: false,
        offlineMessage: '',
        retrying: false,
        update: null,
        updating: false,
        admin: null,
        adminTab: 'testers',
        menu: null,
        inviteNote: '',
        logs: null,
        freeSpace: null,
        lastRefresh: 0,
        autoUpdated: false,
        selftest: '',
    };
}

// Until the first channel list arrives the launch bar still has something honest to say: the channel is locked.
export function entryFor(s, id) {
    const found = s.channels.find((c) => c.id === id);
    if (found) return found;
    return {
        id,
        label: labelOf(id),
        allowed: false,
        build: null,
        installed: null,
        installedVersion: '',
        installedSize: 0,
        downloadSize: 0,
        dir: '',
        state: 'locked',
    };
}

export function isInstalled(entry) {
    return entry.installed !== null && entry.installed !== undefined;
}

// The selection moves only when the selected channel cannot be used; the move is not saved as the player's choice.
export function pickSelected(channels, selected) {
    const usable = (c) => c.allowed || isInstalled(c);
    const chosen = channels.find((c) => c.id === selected);
    if (chosen && usable(chosen)) return selected;
    const first = channels.find(usable);
    return first ? first.id : selected;
}

function transferNumbers(tick, kind, percent) {
    const numbers = [[String(Math.floor(percent)), '%']];
    if (kind === 'verify') {
        numbers.push([bytes(tick.workDone), ` of ${bytes(tick.workTotal)} checked`]);
        if (tick.downloaded > 0) numbers.push([bytes(tick.downloaded), ' downloaded']);
        return numbers;
    }
    numbers.push([bytes(tick.downloaded), ` of ${bytes(tick.downloadTotal)}`]);
    if (tick.speed > 0) numbers.push([bytes(tick.speed), '/s']);
    if (tick.eta !== null && tick.eta !== undefined && tick.eta !== 0) numbers.push([duration(tick.eta), ' left']);
    return numbers;
}

function describeJob(channel, s) {
    const tick = s.tick;
    const stop = { label: 'Stop', disabled: false, ghost: true, run: 'stop' };
    const base = { error: false, numbers: null };
    if (!tick || tick.phase === 'idle') {
        return { ...base, title: 'Preparing', sub: 'Loading the build list', track: { mode: 'busy', percent: 0 }, action: stop };
    }
    if (tick.phase === 'checking') {
        const sub = `${tick.filesChecked} of ${counted(tick.filesTotal, 'file', 'files')}`;
        return { ...base, title: 'Checking files', sub, track: { mode: 'busy', percent: 0 }, action: stop };
    }
    if (tick.phase === 'finalizing' || tick.phase === 'done') {
        const finishing = { label: 'Finishing', disabled: true, ghost: true, run: null };
        return { ...base, title: 'Finishing up', sub: 'Swapping in the new files', track: { mode: 'busy', percent: 100 }, action: finishing };
    }
    const percent = tick.workTotal > 0 ? Math.min(100, (tick.workDone / tick.workTotal) * 100) : 0;
    const kind = s.job.kind;
    let title = 'Installing';
    if (kind === 'verify') title = 'Checking and repairing';
    else if (channel.state === 'update') title = 'Updating';
    return { ...base, title, sub: '', numbers: transferNumbers(tick, kind, percent), track: { mode: 'progress', percent }, action: stop };
}

const NONE = { mode: 'none', percent: 0 };

function describeState(channel, offline) {
    const Label = labelOf(channel.id);
    const start = (label) => ({ label, disabled: false, ghost: false, run: 'install' });
    const play = { label: 'Play', disabled: false, ghost: false, run: 'launch' };
    switch (channel.state) {
        case 'locked': {
            // Offline the list comes from the disk alone: a channel with nothing on it may well be open to the
            // player, so it reads as out of reach for now (the banner says why), not as a missing access right.
            if (offline) {
                return {
                    title: 'Unavailable offline',
                    sub: `${Label} is not installed on this computer.`,
                    track: NONE,
                    action: { label: 'Install', disabled: true, ghost: false, run: null },
                };
            }
            const sub = channel.id === 'test' ? 'Ask Orlen to add Test to your account.' : 'Your account has no channels yet.';
            return { title: `${Label} access needed`, sub, track: NONE, action: { label: 'Locked', disabled: true, ghost: false, run: null } };
        }
        case 'empty':
            return {
                title: 'Nothing published yet',
                sub: `No ${Label} build is out yet. Check back soon.`,
                track: NONE,
                action: { label: 'Install', disabled: true, ghost: false, run: null },
            };
        case 'install': {
            const onDisk = bytes(channel.build ? channel.build.totalSize : 0);
            return { title: 'Not installed', sub: `${bytes(channel.downloadSize)} to download, ${onDisk} on disk`, track: NONE, action: start('Install') };
        }
        case 'resume':
            return { title: 'Download paused', sub: 'Pick up where it left off.', track: NONE, action: start('Resume') };
        case 'update': {
            const id = channel.build ? channel.build.id : '';
            const sub = channel.downloadSize ? `${bytes(channel.downloadSize)} to download for build ${id}` : `Ready to download build ${id}`;
            return { title: 'Update available', sub, track: { mode: 'idle', percent: 0 }, action: start('Update') };
        }
        case 'ready':
            return {
                title: 'Ready to play',
                sub: `Build ${channel.installed}, ${bytes(channel.installedSize)} on disk`,
                track: { mode: 'idle', percent: 100 },
                action: play,
            };
        case 'offline':
            return {
                title: 'Offline',
                sub: `Build ${channel.installed} is installed. Updates continue when the server is back.`,
                track: { mode: 'idle', percent: 100 },
                action: play,
            };
        default:
            return { title: 'Loading', sub: '', track: NONE, action: { label: 'Play', disabled: true, ghost: false, run: null } };
    }
}

// What the launch bar shows for a channel: the one place where job, game, channel state and stored errors meet.
export function describe(channel, s) {
    if (s.game === channel.id) {
        return {
            title: 'Playing',
            sub: 'The launcher comes back when you close the game.',
            error: false,
            numbers: null,
            track: { mode: 'idle', percent: 100 },
            action: { label: 'Playing', disabled: true, ghost: false, run: null },
        };
    }
    if (s.job && s.job.channel === channel.id) return describeJob(channel, s);
    const status = { error: false, numbers: null, ...describeState(channel, s.offline) };
    let blocking = null;
    if (s.job) blocking = `Wait for the ${labelOf(s.job.channel)} download to finish.`;
    else if (s.game) blocking = 'Close the game that is running first.';
    const stored = s.errors[channel.id];
    if (blocking) {
        if (status.action) status.action = { ...status.action, disabled: true };
        if (!stored) status.sub = blocking;
    }
    if (stored) {
        status.sub = stored;
        status.error = true;
    }
    return status;
}

// The options menu's items; `act` names what a press does, so the rule stays testable without a DOM.
export function moreMenuItems(channel, s) {
    const busy = Boolean(s.job) || s.game === channel.id;
    const listed = s.channels.some((c) => c.id === channel.id);
    const hasFiles = isInstalled(channel) || channel.state === 'resume';
    const items = [];
    if (isInstalled(channel) && listed && channel.state !== 'offline') {
        items.push({ act: 'verify', label: 'Verify and repair files', small: 'Checks every file and downloads only damaged parts', disabled: busy });
    }
    if (hasFiles) {
        items.push({ act: 'folder', label: 'Open game folder', disabled: false });
        const label = channel.state === 'resume' ? 'Remove downloaded files' : 'Uninstall';
        items.push({ act: 'uninstall', label, danger: true, disabled: busy });
    }
    return items;
}

export function selftestReport(s, status, button) {
    const p = s.profile;
    return {
        view: s.view,
        selected: s.selected,
        offline: s.offline,
        profile: p ? { name: p.name, tester: p.tester, admin: p.admin, channels: p.channels } : null,
        channels: s.channels.map((c) => ({
            id: c.id,
            state: c.state,
            installed: c.installed,
            build: c.build ? c.build.id : null,
        })),
        status,
        button,
        newsCount: s.news.length,
    };
}

export function accountHelp(profile) {
    const who = profile.username ? ` as @${profile.username}` : '';
    const channels = (profile.channels || []).map(labelOf).join(' and ') || 'no channels';
    return `Signed in with Discord${who}. ${profile.admin ? 'Launcher admin, ' : ''}${channels}.`;
}

// The first letters of the first two words of a name, upper-cased: "Tess Tester" gives "TT", "ada" gives "A".
export function initials(name) {
    const words = String(name || '').trim().split(/\s+/).filter(Boolean);
    return words
        .slice(0, 2)
        .map((word) => Array.from(word)[0].toLocaleUpperCase('en-US'))
        .join('');
}

// "1 file", "2 files": every counted text of the page goes through here.
export function counted(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
}

export function serverName(server) {
    return String(server || '').replace(/^https?:\/\//, '');
}

export function avatarUrl(discordId, avatar, size) {
    return avatar ? `${AVATAR_HOST}/avatars/${discordId}/${avatar}.png?size=${size}` : `${AVATAR_HOST}/embed/avatars/0.png`;
}

export function validDiscordId(id) {
    return /^[0-9]{5,25}$/.test(id);
}

// A chip press removes a present channel or appends a missing one at the end, keeping the order the list had.
export function toggled(list, id) {
    return list.includes(id) ? list.filter((c) => c !== id) : [...list, id];
}

export function testerInstalled(tester) {
    const installed = tester.installed || {};
    const parts = CHANNEL_IDS.filter((id) => installed[id]).map((id) => `${labelOf(id)} ${installed[id].build ?? ''}`);
    return parts.length ? parts.join(', ') : 'nothing yet';
}

export function buildLine(build) {
    const line = `${dateLong(build.createdAt)}, ${bytes(build.totalSize)} installed, ${bytes(build.storedSize)} stored, ${counted(build.fileCount, 'file', 'files')}`;
    return build.version ? `${line}, ${build.version}` : line;
}

export function notesLine(entry) {
    let have = 'not installed';
    if (entry.installed === entry.build.id) have = 'installed';
    else if (isInstalled(entry)) have = `you have ${entry.installed}`;
    return [dateLong(entry.build.createdAt), have].filter(Boolean).join(', ');
}

export function playMeta(entry) {
    if (entry.build) {
        const published = when(entry.build.createdAt);
        return published ? `Build ${entry.build.id}, published ${published}` : `Build ${entry.build.id}`;
    }
    return isInstalled(entry) ? `Build ${entry.installed} installed` : '';
}
