// Context-menu entries that hand the page, or its selection, to ZEL Lite Edition through the native
// messaging host "org.zel.collect".
'use strict';

const api = typeof browser !== 'undefined' ? browser : chrome;
const HOST = 'org.zel.collect';
// The host refuses more than this; the browser would refuse it too.
const MAX_MESSAGE = 64 * 1024 * 1024;
const MENU_PAGE = 'zel-save-page';
const MENU_SELECTION = 'zel-save-selection';

function createMenus() {
  api.contextMenus.removeAll(() => {
    api.contextMenus.create({ id: MENU_PAGE, title: api.i18n.getMessage('menuPage'),
                              contexts: ['page', 'frame', 'link', 'image'] });
    api.contextMenus.create({ id: MENU_SELECTION, title: api.i18n.getMessage('menuSelection'),
                              contexts: ['selection'] });
  });
}
api.runtime.onInstalled.addListener(createMenus);
api.runtime.onStartup.addListener(createMenus);

// Runs in the clicked frame: what the program needs of it.
function readFrame(part) {
  const body = document.body;
  const bodyHtml = body ? body.outerHTML : '<body>';
  let selection = null;
  if (part) {
    const s = window.getSelection();
    if (s && s.rangeCount > 0) {
      const holder = document.createElement('div');
      for (let i = 0; i < s.rangeCount; ++i) holder.appendChild(s.getRangeAt(i).cloneContents());
      selection = holder.innerHTML;
    }
  }
  return {
    url: document.URL,
    title: document.title,
    html: part ? '' : document.documentElement.outerHTML,
    bodyTag: bodyHtml.slice(0, bodyHtml.indexOf('>') + 1),
    selection: selection,
  };
}

// Shows a short notice in the page (the extension asks for no notification permission).
function showNotice(text) {
  const id = 'zel-collect-notice';
  let box = document.getElementById(id);
  if (!box) {
    box = document.createElement('div');
    box.id = id;
    box.setAttribute('role', 'alert');
    box.style.cssText = 'position:fixed;z-index:2147483647;right:12px;bottom:12px;max-width:360px;' +
      'padding:10px 14px;background:#333;color:#fff;font:13px sans-serif;border-radius:4px;';
    (document.body || document.documentElement).appendChild(box);
  }
  box.textContent = text;
  setTimeout(() => box.remove(), 8000);
}

async function notify(tabId, frameId, text) {
  try {
    await api.scripting.executeScript({ target: { tabId, frameIds: [frameId] }, func: showNotice, args: [text] });
  } catch (e) {
    console.warn('ZEL collector:', text);
  }
}

function sendToHost(message) {
  return new Promise((resolve, reject) => {
    try {
      const answer = api.runtime.sendNativeMessage(HOST, message, (reply) => {
        if (api.runtime.lastError) reject(new Error(api.runtime.lastError.message));
        else resolve(reply);
      });
      // Firefox answers with a promise.
      if (answer && typeof answer.then === 'function') answer.then(resolve, reject);
    } catch (e) {
      reject(e);
    }
  });
}

// The menu handler; also what a test calls, since a headless browser shows no menus.
async function collect(info, tab) {
  const part = info.menuItemId === MENU_SELECTION;
  const frameId = info.frameId || 0;
  let page;
  try {
    const [done] = await api.scripting.executeScript({ target: { tabId: tab.id, frameIds: [frameId] },
                                                       func: readFrame, args: [part] });
    page = done.result;
  } catch (e) {
    await notify(tab.id, frameId, api.i18n.getMessage('unreadable'));
    return { result: 'error', message: String(e) };
  }
  const message = { type: part ? 'PART' : 'ALL', url: page.url, title: page.title, html: page.html,
                    bodyTag: page.bodyTag, selection: page.selection };
  let reply;
  if (JSON.stringify(message).length > MAX_MESSAGE) {
    reply = { result: 'tooLarge', message: '' };
  } else {
    try {
      reply = await sendToHost(message);
    } catch (e) {
      reply = { result: 'error', message: String(e && e.message || e) };
    }
  }
  if (!reply || reply.result !== 'ok') {
    const result = reply ? reply.result : 'error';
    const text = result === 'notRunning' ? api.i18n.getMessage('notRunning')
               : result === 'tooLarge' ? api.i18n.getMessage('tooLarge')
               : api.i18n.getMessage('failed', [reply && reply.message || '']);
    await notify(tab.id, frameId, text);
  }
  return reply;
}
globalThis.zelCollect = collect;

api.contextMenus.onClicked.addListener((info, tab) => { collect(info, tab); });
