<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>APITester</name>
    <message>
        <source>Testing...</source>
        <translation>正在测试…</translation>
    </message>
</context>
<context>
    <name>DebugConsoleView</name>
    <message>
        <source>Copy All</source>
        <translation>全部复制</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message numerus="yes">
        <source>%n entries</source>
        <translation>
            <numerusform>%n 条日志</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ShortcutRecorderView</name>
    <message>
        <source>Press shortcut...</source>
        <translation>请按快捷键…</translation>
    </message>
</context>
</TS>
